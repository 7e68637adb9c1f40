// Reference LAPACK entry points used by the engine and the toolbox. Every
// argument is passed by address; character arguments carry their hidden
// lengths as trailing size_t values. Complex arrays are interleaved pairs of
// doubles, passed as void *.
#pragma once
#include <cstddef>

extern "C" {
// Least squares (QR) of a full-rank system.
void dgels_(const char *trans, const int *m, const int *n, const int *nrhs, double *a, const int *lda, double *b,
            const int *ldb, double *work, const int *lwork, int *info, size_t trans_len);
void zgels_(const char *trans, const int *m, const int *n, const int *nrhs, void *a, const int *lda, void *b,
            const int *ldb, void *work, const int *lwork, int *info, size_t trans_len);
// Symmetric and Hermitian indefinite solves.
void dsysv_(const char *uplo, const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b,
            const int *ldb, double *work, const int *lwork, int *info, size_t uplo_len);
void zhesv_(const char *uplo, const int *n, const int *nrhs, void *a, const int *lda, int *ipiv, void *b,
            const int *ldb, void *work, const int *lwork, int *info, size_t uplo_len);
// QR with column pivoting and the explicit Q.
void dgeqp3_(const int *m, const int *n, double *a, const int *lda, int *jpvt, double *tau, double *work,
             const int *lwork, int *info);
void zgeqp3_(const int *m, const int *n, void *a, const int *lda, int *jpvt, void *tau, void *work, const int *lwork,
             double *rwork, int *info);
void dorgqr_(const int *m, const int *n, const int *k, double *a, const int *lda, const double *tau, double *work,
             const int *lwork, int *info);
void zungqr_(const int *m, const int *n, const int *k, void *a, const int *lda, const void *tau, void *work,
             const int *lwork, int *info);
// Singular value decompositions: divide and conquer, and the QR iteration.
void dgesdd_(const char *jobz, const int *m, const int *n, double *a, const int *lda, double *s, double *u,
             const int *ldu, double *vt, const int *ldvt, double *work, const int *lwork, int *iwork, int *info,
             size_t jobz_len);
void zgesdd_(const char *jobz, const int *m, const int *n, void *a, const int *lda, double *s, void *u,
             const int *ldu, void *vt, const int *ldvt, void *work, const int *lwork, double *rwork, int *iwork,
             int *info, size_t jobz_len);
void dgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, double *a, const int *lda, double *s,
             double *u, const int *ldu, double *vt, const int *ldvt, double *work, const int *lwork, int *info,
             size_t jobu_len, size_t jobvt_len);
void zgesvd_(const char *jobu, const char *jobvt, const int *m, const int *n, void *a, const int *lda, double *s,
             void *u, const int *ldu, void *vt, const int *ldvt, void *work, const int *lwork, double *rwork,
             int *info, size_t jobu_len, size_t jobvt_len);
// Eigenvalues and eigenvectors of a symmetric or Hermitian matrix.
void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w, double *work,
            const int *lwork, int *info, size_t jobz_len, size_t uplo_len);
void zheev_(const char *jobz, const char *uplo, const int *n, void *a, const int *lda, double *w, void *work,
            const int *lwork, double *rwork, int *info, size_t jobz_len, size_t uplo_len);
// Eigenvalues and eigenvectors of a general complex matrix.
void zgeev_(const char *jobvl, const char *jobvr, const int *n, void *a, const int *lda, void *w, void *vl,
            const int *ldvl, void *vr, const int *ldvr, void *work, const int *lwork, double *rwork, int *info,
            size_t jobvl_len, size_t jobvr_len);
}

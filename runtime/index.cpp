/*
 * Implements the int-array helpers: strided copy, fill and wrapping product, each with a
 * unit-stride fast path; a byte exchange; an in-place permutation that follows cycles; merges and
 * a binary search over ascending arrays; and a keyed sort. iSortWith builds a sorted index order,
 * then applies it first to the keys and then to the data through iPermut. That only works because
 * iPermut hands perm back unchanged.
 */
#include "runtime/index.h"

#include <cstdio>
#include <cstring>

#include "runtime/report.h"
#include "runtime/sort.h"

void iCopy(int n, const int32_t *x, int incx, int32_t *y, int incy) {
  if (n <= 0) return;
  if (incx == 1 && incy == 1) {
    for (int j = 0; j < n; ++j) y[j] = x[j];
    return;
  }
  // The end is formed in long so that n * incx cannot overflow int; n = 3, incx = 2 gives end 6,
  // visiting x[0], x[2], x[4] while y advances by incy.
  const long end = static_cast<long>(n) * incx;
  long iy = 0;
  for (long ix = 0; ix < end; ix += incx, iy += incy) y[iy] = x[ix];
}

void iSet(int n, int32_t value, int32_t *x, int incx) {
  if (n <= 0) return;
  if (incx == 1) {
    for (int j = 0; j < n; ++j) x[j] = value;
    return;
  }
  const long end = static_cast<long>(n) * incx;
  for (long ix = 0; ix < end; ix += incx) x[ix] = value;
}

namespace {
// 32-bit product that wraps instead of overflowing.
inline int32_t WrapMul(int32_t a, int32_t b) {
  // The product is taken in unsigned arithmetic, where wrapping modulo 2^32 is defined; signed
  // overflow is undefined.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
}  // namespace

void iMul(int n, const int32_t *x, int incx, int32_t *y, int incy) {
  if (n <= 0) return;
  if (incx == 1 && incy == 1) {
    for (int j = 0; j < n; ++j) y[j] = WrapMul(y[j], x[j]);
    return;
  }
  const long end = static_cast<long>(n) * incx;
  long iy = 0;
  for (long ix = 0; ix < end; ix += incx, iy += incy) y[iy] = WrapMul(y[iy], x[ix]);
}

void SwapBlock(void *left, void *right, unsigned len) {
  auto *l = static_cast<unsigned char *>(left);
  auto *r = static_cast<unsigned char *>(right);
  // Whole 32-bit words first, then the remaining bytes.
  for (unsigned w = len / 4; w > 0; --w, l += 4, r += 4) {
    // memcpy through locals avoids word accesses at addresses that may not be 4-byte aligned.
    uint32_t a, b;
    std::memcpy(&a, l, 4);
    std::memcpy(&b, r, 4);
    std::memcpy(l, &b, 4);
    std::memcpy(r, &a, 4);
  }
  for (unsigned k = len % 4; k > 0; --k, ++l, ++r) {
    unsigned char t = *l;
    *l = *r;
    *r = t;
  }
}

void iPermut(int n, int elemsize, int32_t *perm, void *data, void *work) {
  bool bad = false;
  for (int i = 0; i < n; ++i) {
    if (perm[i] < 0 || perm[i] >= n) {
      std::printf("iPermut: Index array contain '%ld' in the %ld-th position\n",
                  static_cast<long>(perm[i]), static_cast<long>(i));
      bad = true;
    }
  }
  // Every bad entry is printed before the run ends, not just the first.
  if (bad) Unrecoverable("iPermut", " ");

  auto *base = static_cast<unsigned char *>(data);
  const size_t size = static_cast<size_t>(elemsize);
  auto elem = [&](long k) { return base + k * static_cast<long>(elemsize); };

  // Follow each cycle once; an entry already placed is marked by
  // subtracting n, which makes it negative.
  for (int i = 0; i < n; ++i) {
    const int32_t p = perm[i];
    if (p < 0) continue;
    if (p == i) {
      perm[i] -= n;
      continue;
    }
    // A two-element cycle needs a single swap and no use of work.
    if (perm[p] == i) {
      SwapBlock(elem(i), elem(p), static_cast<unsigned>(elemsize));
      perm[i] -= n;
      perm[p] -= n;
      continue;
    }
    // Saves element i, pulls each element from its source along the cycle, then drops the saved
    // one into the last slot. With perm {1,2,0}: d0=d1, d1=d2, d2=saved d0.
    std::memcpy(work, elem(i), size);
    int32_t cur = i;
    int32_t next = perm[i];
    perm[i] -= n;
    for (;;) {
      std::memcpy(elem(cur), elem(next), size);
      cur = next;
      next = perm[cur];
      // A marked entry met before the cycle returns to i can only come from a repeated entry; next
      // + n recovers its value for the report.
      if (next < 0) {
        Unrecoverable("iPermut", "Index array contain '%ld' in the %ld-th position",
                      static_cast<long>(next + n), static_cast<long>(cur));
      }
      perm[cur] -= n;
      if (next == i) {
        std::memcpy(elem(cur), work, size);
        break;
      }
    }
  }
  // Removes the marks, so perm leaves as it came in; iSortWith reuses it for a second pass.
  for (int i = 0; i < n; ++i) perm[i] += n;
}

int iIntersect(int na, const int32_t *a, int nb, const int32_t *b, int32_t *out) {
  if (na == 0 || nb == 0) return 0;
  int i = 0, j = 0, k = 0;
  while (i < na && j < nb) {
    if (a[i] < b[j]) {
      ++i;
    } else if (a[i] > b[j]) {
      ++j;
    } else {
      if (out) out[k] = a[i];
      ++k;
      ++i;
      ++j;
    }
  }
  return k;
}

int iUnion(int na, const int32_t *a, int nb, const int32_t *b, int32_t *out) {
  int i = 0, j = 0, k = 0;
  while (i < na && j < nb) {
    int32_t v;
    if (a[i] < b[j]) {
      v = a[i++];
    } else if (a[i] > b[j]) {
      v = b[j++];
    } else {
      v = a[i];
      ++i;
      ++j;
    }
    if (out) out[k] = v;
    ++k;
  }
  // Once one array runs out, the rest of the other is appended; k keeps counting when out is null.
  for (; i < na; ++i, ++k)
    if (out) out[k] = a[i];
  for (; j < nb; ++j, ++k)
    if (out) out[k] = b[j];
  return k;
}

int iSearch(int n, const int32_t *a, int32_t key) {
  if (key <= a[0]) return 0;
  if (key > a[n - 1]) return n;
  int lo = 0, hi = n - 1;
  // For n = 2 an in-range key satisfies a[0] < key <= a[1], so the answer is 1.
  if (hi <= 1) return hi;
  // The loop keeps a[lo] < key <= a[hi] and returns hi once they are adjacent; a = {1,3,5,7}, key
  // 4: lo becomes 1, hi becomes 2, result 2.
  for (;;) {
    int mid = (lo + hi) >> 1;
    if (a[mid] > key) {
      hi = mid;
    } else {
      lo = mid;
      if (a[mid] == key) return mid;
    }
    if (lo + 1 >= hi) return hi;
  }
}

void iSortWith(int n, int elemsize, int32_t *keys, void *data, int32_t *work) {
  // The first n ints become the index order; the space after them is scratch for the sort and, in
  // each iPermut pass, the one-element buffer.
  for (int i = 0; i < n; ++i) work[i] = i;
  iSortIndexAsc(0, n, keys, work, work + n);
  iPermut(n, 4, work, keys, work + n);
  iPermut(n, elemsize, work, data, work + n);
}

// Each twin dereferences its arguments and calls the by-value routine.
void iCopy_(int *n, const int32_t *x, int *incx, int32_t *y, int *incy) {
  iCopy(*n, x, *incx, y, *incy);
}
void iSet_(int *n, int32_t *value, int32_t *x, int *incx) { iSet(*n, *value, x, *incx); }
void iMul_(int *n, const int32_t *x, int *incx, int32_t *y, int *incy) {
  iMul(*n, x, *incx, y, *incy);
}
void iPermut_(int *n, int *elemsize, int32_t *perm, void *data, void *work) {
  iPermut(*n, *elemsize, perm, data, work);
}

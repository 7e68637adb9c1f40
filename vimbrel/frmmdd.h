// The wizard's only window: a QWizard of nine pages whose widgets come from
// frmmdd.ui. The constructor and the texts live in frmmdd.cpp; the slot
// bodies live in frmmdd_slots.cpp (start-up, help and the two modes),
// step1_zeros.cpp (step 1) and steps_scripts.cpp (steps 2 to 8).
#pragma once

#include <QWizard>
#include <cstdio>

#include "ui_frmmdd.h"

class frmmdd : public QWizard, public Ui::frmmdd
{
    Q_OBJECT

public:
    explicit frmmdd(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                    Qt::WindowFlags fl = {});
    ~frmmdd() override;

    // Looks one parameter up in an open Varian "procpar" stream.
    virtual QString getpar(const char* key, FILE* fp);

public slots:
    virtual void select();
    virtual void help();
    virtual void InsertZeros();
    virtual void InsertZerosVarian();
    virtual void InsertZerosBruker();
    virtual void ConvertMDD();
    virtual void Reconstruct();
    virtual void Bruk2Pipe();
    virtual void SaveBruk2Pipe();
    virtual void SavePlane1();
    virtual void ProcPlane1();
    virtual void NMRDraw();
    virtual void SaveProc1D();
    virtual void Proc1D();
    virtual void SaveIndirect();
    virtual void ProcIndirect();
    virtual void radioButton4_clicked();
    virtual void radioButton5_clicked();
    virtual void CreateMDDScript();
    virtual void BrukerButtonClicked();
    virtual void VarianButtonClicked();

protected:
    using Ui::frmmdd::layout7;
    using Ui::frmmdd::layout12;

protected slots:
    virtual void languageChange();

private:
    // The plain containers that carry the two grids are no part of the
    // form's interface.
    using Ui::frmmdd::layout7Widget;
    using Ui::frmmdd::layout12Widget;
};

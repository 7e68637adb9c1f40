// Slots of the form itself: the start modes, the help box and the two
// two-way modes. A mode is nothing but the checked state of its pair of
// radio buttons; the buttons are not auto-exclusive, so each slot checks
// its own button and unchecks the partner, and a click on the button that
// is already checked runs the slot again.
#include "frmmdd.h"

#include <QFileInfo>

#include "services.h"

void frmmdd::select()
{
    if (QFileInfo::exists(QStringLiteral("acqu")))
        BrukerButtonClicked();
    else
        VarianButtonClicked();
    radioButton5_clicked();
}

void frmmdd::help()
{
    ShowInformation(this, QStringLiteral("HELP"),
                    QStringLiteral("Please check the README.pdf file for detailed instructions"));
}

namespace {

void SetField(QLineEdit* field, const char* text, bool readOnly)
{
    field->setText(QString::fromLatin1(text));
    field->setReadOnly(readOnly);
}

} // namespace

// Bruker data: a ser file with its variable delay list.
void frmmdd::BrukerButtonClicked()
{
    radioButton3->setChecked(true);
    radioButton4_2->setChecked(false);
    textLabel2->setText(QStringLiteral("Recorded 'ser' File"));
    SetField(leInputSer, "ser", false);
    textLabel3->setText(QStringLiteral("Variable Delay List"));
    SetField(leVDlist, "vdlist", false);
    SetField(leOutSer, "ser.sp", false);
}

// Varian data: a fid file with its procpar file.
void frmmdd::VarianButtonClicked()
{
    radioButton3->setChecked(false);
    radioButton4_2->setChecked(true);
    textLabel2->setText(QStringLiteral("Recorded 'fid' File"));
    SetField(leInputSer, "fid", false);
    textLabel3->setText(QStringLiteral("Varian procpar file"));
    SetField(leVDlist, "procpar", false);
    SetField(leOutSer, "fid.sp", false);
}

// Multiregion: one calculation per overlapping region on one processor.
void frmmdd::radioButton5_clicked()
{
    radioButton5->setChecked(true);
    radioButton4->setChecked(false);
    SetField(lineEdit26, "1 (ignored)", true);
    SetField(lineEdit22, "1e-8", false);
    textLabel10->setText(QStringLiteral("MDD Output Directories\nCore Name"));
    SetField(lineEdit18, "0.4", false);
    SetField(lineEdit19, "0.1", false);
    textLabel2_2->setText(QStringLiteral("File with List of Regions"));
    lineEdit7->setText(QStringLiteral("mdd_out"));
}

// Parallel: one MPI calculation over the whole spectrum.
void frmmdd::radioButton4_clicked()
{
    radioButton5->setChecked(false);
    radioButton4->setChecked(true);
    SetField(lineEdit26, "32", false);
    SetField(lineEdit22, "0 (ignored)", true);
    textLabel10->setText(QStringLiteral("MDD Output File Name"));
    SetField(lineEdit18, "0 (ignored)", true);
    SetField(lineEdit19, "0 (ignored)", true);
    textLabel2_2->setText(QStringLiteral("Output File from MDD Calculation"));
    lineEdit7->setText(QStringLiteral("test.mdd"));
}

// The two two-way modes of the wizard: the data source of step 1 (Bruker or
// Varian) and the computation mode of step 5 (multiregion or parallel),
// driven by clicks on their radio buttons in any order.
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QtTest>

#include "frmmdd.h"
#include "wizard_testing.h"

namespace {

struct Field {
    const char* name;
    const char* text;
    int readOnly;  // 1 read-only, 0 editable, -1 a label
};

// What each mode shows, widget by widget.
const QList<Field> kBruker = {
    {"textLabel2", "Recorded 'ser' File", -1}, {"leInputSer", "ser", 0},
    {"textLabel3", "Variable Delay List", -1}, {"leVDlist", "vdlist", 0},
    {"leOutSer", "ser.sp", 0},                 {"textLabel4", "Output File", -1},
};
const QList<Field> kVarian = {
    {"textLabel2", "Recorded 'fid' File", -1}, {"leInputSer", "fid", 0},
    {"textLabel3", "Varian procpar file", -1}, {"leVDlist", "procpar", 0},
    {"leOutSer", "fid.sp", 0},                 {"textLabel4", "Output File", -1},
};
const QList<Field> kMultiregion = {
    {"lineEdit26", "1 (ignored)", 1},
    {"lineEdit22", "1e-8", 0},
    {"textLabel10", "MDD Output Directories\nCore Name", -1},
    {"lineEdit18", "0.4", 0},
    {"lineEdit19", "0.1", 0},
    {"textLabel2_2", "File with List of Regions", -1},
    {"lineEdit7", "mdd_out", 0},
};
const QList<Field> kParallel = {
    {"lineEdit26", "32", 0},
    {"lineEdit22", "0 (ignored)", 1},
    {"textLabel10", "MDD Output File Name", -1},
    {"lineEdit18", "0 (ignored)", 1},
    {"lineEdit19", "0 (ignored)", 1},
    {"textLabel2_2", "Output File from MDD Calculation", -1},
    {"lineEdit7", "test.mdd", 0},
};

// Every field and label of pages 1 and 5 to 7 with its text and state.
QStringList Snapshot(const QList<QWidget*>& pages)
{
    QStringList out;
    for (QWidget* page : pages) {
        for (QLineEdit* e : page->findChildren<QLineEdit*>())
            out << e->objectName() + "=" + e->text() + (e->isReadOnly() ? " (ro)" : "");
        for (QLabel* l : page->findChildren<QLabel*>())
            out << l->objectName() + "=" + l->text();
        for (QRadioButton* b : page->findChildren<QRadioButton*>())
            out << b->objectName() + (b->isChecked() ? " on" : " off");
    }
    return out;
}

void CheckFields(frmmdd& f, const QList<Field>& fields)
{
    for (const Field& field : fields) {
        QWidget* w = f.findChild<QWidget*>(QString::fromLatin1(field.name));
        QVERIFY2(w, field.name);
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            QCOMPARE(e->text(), QString::fromLatin1(field.text));
            QCOMPARE(e->isReadOnly(), field.readOnly == 1);
        } else {
            QCOMPARE(qobject_cast<QLabel*>(w)->text(), QString::fromLatin1(field.text));
        }
    }
}

// Fills every field of the form with a text of the user's own.
void TypeEverywhere(frmmdd& f)
{
    for (QLineEdit* e : f.findChildren<QLineEdit*>())
        e->setText("typed " + e->objectName());
}

} // namespace

class ModesTest : public QObject
{
    Q_OBJECT

private slots:
    void clickSequences_data();
    void clickSequences();
    void slotsCalledDirectly();
    void modesAreIndependent();
};

void ModesTest::clickSequences_data()
{
    // Clicks: B = radioButton3, V = radioButton4_2, M = radioButton5, P = radioButton4.
    QTest::addColumn<QString>("clicks");
    for (const char* s : {"B", "V", "BB", "VV", "BV", "VB", "VVB", "BBV", "BVBV", "M", "P", "MM", "PP", "PM", "MP",
                          "PPM", "MPMP", "BP", "VPM", "PVBM", "MVPPB", "VMVPBPM"})
        QTest::newRow(s) << QString::fromLatin1(s);
}

void ModesTest::clickSequences()
{
    QFETCH(QString, clicks);
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    f.show();
    f.select();  // Varian (no "acqu" here), multiregion
    QChar source = 'V', computation = 'M';
    for (QChar c : clicks) {
        // The user's own values, which the click of either button of a
        // pair replaces.
        TypeEverywhere(f);
        QRadioButton* button = c == 'B' ? f.radioButton3
                             : c == 'V' ? f.radioButton4_2
                             : c == 'M' ? f.radioButton5
                                        : f.radioButton4;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
        if (c == 'B' || c == 'V')
            source = c;
        else
            computation = c;

        // Exactly one button of each pair is checked, the one clicked last.
        QCOMPARE(f.radioButton3->isChecked(), source == 'B');
        QCOMPARE(f.radioButton4_2->isChecked(), source == 'V');
        QCOMPARE(f.radioButton5->isChecked(), computation == 'M');
        QCOMPARE(f.radioButton4->isChecked(), computation == 'P');
        // The pair clicked shows its mode's values again.
        if (c == 'B')
            CheckFields(f, kBruker);
        if (c == 'V')
            CheckFields(f, kVarian);
        if (c == 'M')
            CheckFields(f, kMultiregion);
        if (c == 'P')
            CheckFields(f, kParallel);
    }
    // Choosing modes shows nothing and runs nothing.
    QVERIFY(rec.boxes.isEmpty());
    QVERIFY(rec.commands.isEmpty());
}

void ModesTest::slotsCalledDirectly()
{
    WorkDir wd;
    frmmdd f;
    // Called without a click (as select does), each slot sets its pair itself.
    f.radioButton3->setChecked(false);
    f.radioButton4_2->setChecked(false);
    f.VarianButtonClicked();
    QVERIFY(!f.radioButton3->isChecked() && f.radioButton4_2->isChecked());
    CheckFields(f, kVarian);
    f.BrukerButtonClicked();
    QVERIFY(f.radioButton3->isChecked() && !f.radioButton4_2->isChecked());
    CheckFields(f, kBruker);

    f.radioButton4_clicked();
    QVERIFY(!f.radioButton5->isChecked() && f.radioButton4->isChecked());
    CheckFields(f, kParallel);
    // Switching back loses what was typed meanwhile and makes the region
    // fields editable again.
    f.lineEdit18->setText("1.5");
    f.radioButton5_clicked();
    QVERIFY(f.radioButton5->isChecked() && !f.radioButton4->isChecked());
    CheckFields(f, kMultiregion);
    // lineEdit7 stays editable in both modes, also when made read-only by
    // someone else: the mode slots leave its state alone.
    f.lineEdit7->setReadOnly(true);
    f.radioButton4_clicked();
    QVERIFY(f.lineEdit7->isReadOnly());
    QCOMPARE(f.lineEdit7->text(), QStringLiteral("test.mdd"));
}

void ModesTest::modesAreIndependent()
{
    WorkDir wd;
    frmmdd f;
    f.select();
    TypeEverywhere(f);
    const QList<QWidget*> steps5to7 = {f.WizardPage_5, f.WizardPage_6, f.WizardPage_7};
    const QList<QWidget*> step1 = {f.WizardPage_2};

    // Switching the data source leaves pages 5 to 7 as they were...
    const QStringList later = Snapshot(steps5to7);
    f.radioButton3->click();
    f.radioButton4_2->click();
    f.radioButton3->click();
    QCOMPARE(Snapshot(steps5to7), later);

    // ... and switching the computation mode leaves page 1 as it was.
    f.leInputSer->setText("my.ser");
    const QStringList first = Snapshot(step1);
    f.radioButton4->click();
    f.radioButton5->click();
    f.radioButton4->click();
    QCOMPARE(Snapshot(step1), first);

    // Neither touches the editors or the fields of the other steps.
    QCOMPARE(f.lineEdit27->text(), QStringLiteral("typed lineEdit27"));
    QCOMPARE(f.lineEdit9->text(), QStringLiteral("typed lineEdit9"));
}

QTEST_MAIN(ModesTest)
#include "modes_test.moc"

// Steps 2 to 4: saving the conversion, first-plane and direct-dimension
// scripts, the templates that each save builds for the next step, the cuts
// that carry the user's edits forward, and the commands that run the
// scripts (also for real, under csh, against stand-in NMRPipe programs).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include "frmmdd.h"
#include "steps_testing.h"
#include "wizard_testing.h"

namespace {

// A conversion script as step 1 writes it into the step-2 editor.
const char* const kConversion =
    "#!/bin/csh\n"
    "\n"
    "\n"
    "# In this step, you have to edit the Bruker to nmrPipe conversion script\n"
    "# Make sure that the following values are set properly: \n"
    "# Spectrometer Input should be ./ser.sp\n"
    "# Set the acquisition modes in each indirect dimension according to the experiment\n"
    "# The most common are Echo-Antiecho for Y diemension and States-TPPI-N for Z\n"
    "# Any file permission errors in attempting to read acqu* files will\n"
    "# result in 0 or -1 values for other parameters. Double check!\n"
    "\n"
    "\n"
    "bruk2pipe -in ./ser.sp -bad 0.0 -aswap -DMX -decim 1680 -dspfvs 20  -grpdly 67.984375\\\n"
    " -xN       2048  -yN         64  -zN        128  \\\n"
    " -xT       1024  -yT         32  -zT         64  \\\n"
    " -xMODE DQD -yMODE Echo-AntiEcho -zMODE States-TPPI-N \\\n"
    " -xSW  8417.509  -ySW  1824.818  -zSW 10559.662  \\\n"
    " -xOBS  600.133  -yOBS   60.818  -zOBS  150.903 \\\n"
    " -xCAR    4.773  -yCAR  118.000  -zCAR   42.999 \\\n"
    " -xLAB      H1X  -yLAB     N15Y  -zLAB     C13Z  \\\n"
    " -ndim        3  -aq2D          States                    \\\n"
    " -out ./data/test%03d.fid -verb -ov\n";

// The first-plane script that saving the conversion script above builds.
const char* const kPlane1 =
    "#!/bin/csh\n"
    "\n"
    "\n"
    "# Use this script to process the first plane of the spectrum\n"
    "# and determine the phase corrections in the directly detected dimension\n"
    "\n"
    "# Adjust the file names, phases, apodization parameters and region limits\n"
    "# Save and execute the script and use nmrDraw to view the output\n"
    "\n"
    "# The script will be saved under standard name 'plane1.com'\n"
    "\n"
    "\n"
    "\n"
    "nmrPipe -in  ./data/test001.fid -verb                   \\\n"
    "# DO NOT DELETE OR MODIFY THIS COMMENT: BEGIN 1D     \\\n"
    "#| nmrPipe  -fn SOL                                  \\\n"
    "| nmrPipe  -fn SP -off 0.35 -end 0.98 -pow 2 -c 1.0  \\\n"
    "| nmrPipe  -fn ZF -auto                              \\\n"
    "| nmrPipe  -fn FT                                    \\\n"
    "| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw                \\\n"
    "#| nmrPipe  -fn EXT -x1 10.5ppm -xn 6.0ppm  -sw      \\\n"
    "# DO NOT DELETE OR MODIFY THIS COMMENT: END 1D       \\\n"
    "| nmrPipe  -fn TP                                    \\\n"
    "| nmrPipe  -fn SP -off 0.5 -end 0.98 -pow 2 -c 0.5   \\\n"
    "| nmrPipe  -fn ZF -auto                              \\\n"
    "| nmrPipe  -fn FT -auto                              \\\n"
    "| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw                \\\n"
    "> ft/test001.ft2 -verb\n";

// The direct-dimension script that saving the first-plane script builds.
const char* const kProc1D =
    "#!/bin/csh\n"
    "\n"
    "\n"
    "# Use this script to process the directly detected dimension of the spectrum\n"
    "# and to extract the region of interest for further processing\n"
    "\n"
    "# Make sure to cut out water in 13C-aliphatic spectra\n"
    "\n"
    "# Use the phase corrections from the previous step\n"
    "\n"
    "# Adjust the file names, phases, apodization parameters and region limits\n"
    "# Save and execute the script\n"
    "\n"
    "# The script will be saved under standard name 'proc1d.com'\n"
    "\n"
    "\n"
    "# Make sure not to change the output mode. I.e. DO NOT use pipe2xyz!\n"
    "\n"
    "\n"
    "xyz2pipe -in  ./data/test%03d.fid -verb            \\\n"
    "# DO NOT DELETE OR MODIFY THIS COMMENT: BEGIN 1D     \\\n"
    "#| nmrPipe  -fn SOL                                  \\\n"
    "| nmrPipe  -fn SP -off 0.35 -end 0.98 -pow 2 -c 1.0  \\\n"
    "| nmrPipe  -fn ZF -auto                              \\\n"
    "| nmrPipe  -fn FT                                    \\\n"
    "| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw                \\\n"
    "#| nmrPipe  -fn EXT -x1 10.5ppm -xn 6.0ppm  -sw      \\\n"
    "# DO NOT DELETE OR MODIFY THIS COMMENT: END 1D        \\\n"
    "> ft/test_nus1.dat -verb\n";

const char* const kBegin = "# DO NOT DELETE OR MODIFY THIS COMMENT: BEGIN 1D";
const char* const kEnd = "# DO NOT DELETE OR MODIFY THIS COMMENT: END 1D";

// The first line of editor that starts with start (empty when none does).
QString LineStartingWith(QTextEdit* editor, const QString& start)
{
    for (const QString& line : editor->toPlainText().split('\n'))
        if (line.startsWith(start))
            return line;
    return QString();
}

// The font weight of the first character of the editor's line number n.
int WeightOfLine(QTextEdit* editor, int n)
{
    QTextCursor cursor(editor->document()->findBlockByNumber(n));
    cursor.movePosition(QTextCursor::NextCharacter);
    return cursor.charFormat().fontWeight();
}

// The rows of the output-line tests: the end of a direct-dimension script,
// and the step-5 input that saving it names, the word after the first ">"
// behind the END marker. The rows marked for csh redirect into ft/, and the
// shell must write the very file that the name gives; cshOnly adds those
// rows alone.
void AddOutputLineRows(bool cshOnly)
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("name");
    const QString marker = QString(kEnd) + "        \\\n";
    auto row = [cshOnly](const char* tag, const QString& end, const QString& name, bool runUnderCsh) {
        if (runUnderCsh || !cshOnly)
            QTest::newRow(tag) << end << name;
    };
    row("template", marker + "> ft/test_nus1.dat -verb\n", "ft/test_nus1.dat", true);
    row("own name", marker + "> spectra/run2.dat -verb\n", "spectra/run2.dat", false);
    row("two blanks after >", marker + ">  ft/test_nus1.dat -verb\n", "", false);
    row("> before the marker", "echo x > log.txt \n" + marker + "> ft/late.dat -verb\n", "ft/late.dat", false);
    // The word ends at any blank, tab or line break, as the shell ends it.
    row("a line break ends it", marker + "> ft/a.dat\necho done\n", "ft/a.dat", false);
    row("a tab ends it", marker + "> ft/a.dat\t-verb\n", "ft/a.dat", false);
    row("tab after >", marker + ">\tft/a.dat -verb\n", "ft/a.dat", true);
    row("last word of the text", marker + "> ft/a.dat", "ft/a.dat", false);
    row("no > behind the marker", "echo x > log.txt \n" + marker + "| tee out\n", "", false);
    row("no END marker", "| nmrPipe -fn FT \\\n> ft/test_nus1.dat -verb\n", "", false);
    row("nothing after >", marker + ">", "", false);
    // csh takes the word right after ">" as well, and the signs that belong
    // to the redirection are no part of the name.
    row("no blank after >", marker + ">ft/test_nus1.dat -verb\n", "ft/test_nus1.dat", true);
    row(">> appends", marker + ">> ft/a.dat -verb\n", "ft/a.dat", true);
    row(">> appends, no blank", marker + ">>ft/a.dat -verb\n", "ft/a.dat", true);
    // csh reads "!" and a word as a history event, so ">!" runs there only
    // with a blank behind it.
    row(">! overwrites", marker + ">!ft/a.dat -verb\n", "ft/a.dat", false);
    row(">! overwrites, then a blank", marker + ">! ft/a.dat -verb\n", "ft/a.dat", true);
    row(">& with the errors", marker + ">& ft/a.dat\n", "ft/a.dat", true);
    row(">& with the errors, no blank", marker + ">&ft/a.dat\n", "ft/a.dat", true);
    row("a sign ends it", marker + "> ft/a.dat;echo done\n", "ft/a.dat", true);
    row("blank, then tab", marker + "> \tft/a.dat -verb\n", "", false);
    row("line break after >", marker + ">\nft/a.dat -verb\n", "", false);
}

} // namespace

class ProcessingTest : public QObject
{
    Q_OBJECT

private slots:
    void chainWithTheDefaultConversionScript();
    void step1ScriptsFeedTheChain();
    void editsCarryForward();
    void dataNameCuts_data();
    void dataNameCuts();
    void blockCuts_data();
    void blockCuts();
    void outputName_data();
    void outputName();
    void editedOutputLineReachesTheConversion();
    void outputLineRunUnderCsh_data();
    void outputLineRunUnderCsh();
    void saveFailures_data();
    void saveFailures();
    void emptyEditorIsSavedEmpty();
    void runnersRunTheirCommandsOnly();
    void scriptsRunUnderCsh();
    void proc1DCreatesNoFolder();
};

void ProcessingTest::chainWithTheDefaultConversionScript()
{
    WorkDir wd;
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.textEdit1->setPlainText(kConversion);
    f.textEdit4->setPlainText("edits of the user");

    f.SaveBruk2Pipe();
    QCOMPARE(wd.read("fid_sp.com"), QByteArray(kConversion));
    QVERIFY(QFileInfo(wd.path("fid_sp.com")).isExecutable());
    QCOMPARE(f.textEdit4->toPlainText(), QString(kPlane1));

    f.SavePlane1();
    QCOMPARE(wd.read("plane1.com"), QByteArray(kPlane1));
    QVERIFY(QFileInfo(wd.path("plane1.com")).isExecutable());
    QCOMPARE(f.textEdit6->toPlainText(), QString(kProc1D));
    // The warning about the output mode is bold, and only it.
    const int warning = 16;
    QVERIFY(f.textEdit6->toPlainText().split('\n')[warning].startsWith("# Make sure not to change"));
    QCOMPARE(WeightOfLine(f.textEdit6, warning), int(QFont::Bold));
    QVERIFY(WeightOfLine(f.textEdit6, warning - 3) != QFont::Bold);
    QVERIFY(WeightOfLine(f.textEdit6, warning + 3) != QFont::Bold);

    f.SaveProc1D();
    QCOMPARE(wd.read("proc1d.com"), QByteArray(kProc1D));
    QVERIFY(QFileInfo(wd.path("proc1d.com")).isExecutable());
    QCOMPARE(f.lineEdit6->text(), QStringLiteral("ft/test_nus1.dat"));

    QCOMPARE(rec.commands,
             (QList<QByteArray>{"chmod +x fid_sp.com", "chmod +x plane1.com", "chmod +x proc1d.com"}));
    QVERIFY(rec.boxes.isEmpty());
}

void ProcessingTest::step1ScriptsFeedTheChain()
{
    // The conversion scripts that zero insertion writes, Bruker and Varian
    // alike, name the planes that the first-plane and direct-dimension
    // scripts read.
    for (bool varian : {false, true}) {
        WorkDir wd;
        wd.write("ser", QByteArray(16, '\0'));
        wd.write("fid", QByteArray(16, '\0'));
        wd.write("vdlist", "1\n");
        wd.write("procpar", "np 7 1 32768 64 0 0 2 1 0 1 64\n1 2048\n0 \n");
        Recorder rec;
        DebugLines debug;
        frmmdd f;
        if (varian)
            f.VarianButtonClicked();
        else
            f.BrukerButtonClicked();
        f.InsertZeros();
        QVERIFY(f.textEdit1->toPlainText().startsWith("#!/bin/csh"));
        f.SaveBruk2Pipe();
        QCOMPARE(f.textEdit4->toPlainText(), QString(kPlane1));
        f.SavePlane1();
        QCOMPARE(f.textEdit6->toPlainText(), QString(kProc1D));
    }
}

void ProcessingTest::editsCarryForward()
{
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    // The user's own output path, blanks and all, goes into the next script
    // as it stands: these scripts are the user's to edit.
    QString conversion = kConversion;
    conversion.replace("-out ./data/test%03d.fid", "-out /nmr/exp 7/data/p%03d.fid");
    f.textEdit1->setPlainText(conversion);
    f.SaveBruk2Pipe();
    QCOMPARE(LineStartingWith(f.textEdit4, "nmrPipe"),
             QStringLiteral("nmrPipe -in  /nmr/exp 7/data/p001.fid -verb                   \\"));

    // Phases changed and a line added inside the 1D block reach the
    // direct-dimension script between its xyz2pipe line and the END marker.
    QString plane1 = f.textEdit4->toPlainText();
    plane1.replace("| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw                \\\n#",
                   "| nmrPipe  -fn PS -p0 -43.5 -p1 12 -di -sw \\\n| nmrPipe -fn POLY -auto \\\n#");
    QVERIFY(plane1.contains("-p0 -43.5"));
    f.textEdit4->setPlainText(plane1);
    f.textEdit6->setPlainText("edits of the user");
    f.SavePlane1();
    QCOMPARE(wd.read("plane1.com"), plane1.toLatin1());
    QString expected = kProc1D;
    expected.replace("xyz2pipe -in  ./data/test%03d.fid", "xyz2pipe -in  /nmr/exp 7/data/p%03d.fid");
    expected.replace("| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw                \\\n#",
                     "| nmrPipe  -fn PS -p0 -43.5 -p1 12 -di -sw \\\n| nmrPipe -fn POLY -auto \\\n#");
    QCOMPARE(f.textEdit6->toPlainText(), expected);

    // Saving the conversion script again rebuilds the first-plane script,
    // discarding the edits made there.
    f.SaveBruk2Pipe();
    QString rebuilt = kPlane1;
    rebuilt.replace("nmrPipe -in  ./data/test001.fid", "nmrPipe -in  /nmr/exp 7/data/p001.fid");
    QCOMPARE(f.textEdit4->toPlainText(), rebuilt);
    QVERIFY(rec.boxes.isEmpty());
}

void ProcessingTest::dataNameCuts_data()
{
    // The conversion script's output clause, and what the first-plane and
    // the direct-dimension scripts then read. A missing search text gives an
    // empty cut, never some other part of the script.
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("planeLine");
    QTest::addColumn<QString>("xyzLine");
    auto plane = [](const char* prefix) {
        return "nmrPipe -in " + QString(prefix) + "001.fid -verb                   \\";
    };
    auto xyz = [](const char* pattern) { return "xyz2pipe -in " + QString(pattern) + " -verb            \\"; };
    QTest::newRow("default") << " -out ./data/test%03d.fid -verb -ov\n" << plane(" ./data/test")
                             << xyz(" ./data/test%03d.fid");
    QTest::newRow("no -out") << " -o ./data/test%03d.fid -verb -ov\n" << plane("") << xyz("");
    QTest::newRow("no plane number") << " -out ./data/test.fid -verb -ov\n" << plane("")
                                     << xyz(" ./data/test.fid");
    QTest::newRow("no -verb -ov") << " -out ./data/test%03d.fid -ov\n" << plane(" ./data/test") << xyz("");
    QTest::newRow("numbering named before -out")
        << " -out ./data/test%03d.fid -verb -ov\n# planes: %03d.fid -verb -ov\n" << plane(" ./data/test")
        << xyz(" ./data/test%03d.fid");
    QTest::newRow("ends before -out") << "# %03d.fid -verb -ov\n -out ./data/test%03d.fid\n" << plane("")
                                      << xyz("");
    QTest::newRow("-out at the very end") << " -out " << plane("") << xyz("");
}

void ProcessingTest::dataNameCuts()
{
    QFETCH(QString, output);
    QFETCH(QString, planeLine);
    QFETCH(QString, xyzLine);
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    QString conversion = kConversion;
    conversion.replace(" -out ./data/test%03d.fid -verb -ov\n", output);
    f.textEdit1->setPlainText(conversion);
    f.SaveBruk2Pipe();
    f.SavePlane1();
    QCOMPARE(wd.read("fid_sp.com"), conversion.toLatin1());
    QCOMPARE(LineStartingWith(f.textEdit4, "nmrPipe -in"), planeLine);
    QCOMPARE(LineStartingWith(f.textEdit6, "xyz2pipe"), xyzLine);
    QCOMPARE(rec.commands.size(), 2);
}

void ProcessingTest::blockCuts_data()
{
    // A first-plane script, and the 1D block that the direct-dimension
    // script takes from it: from the BEGIN marker up to, without, the line
    // break in front of the END marker.
    QTest::addColumn<QString>("plane1");
    QTest::addColumn<QString>("block");
    const QString begin = kBegin, end = kEnd;
    QTest::newRow("short block") << "nmrPipe -in x \\\n" + begin + " \\\n| nmrPipe -fn PS -p0 43 \\\n" + end +
                                        " \\\n| nmrPipe -fn TP \\\n> out -verb\n"
                                 << begin + " \\\n| nmrPipe -fn PS -p0 43 \\";
    QTest::newRow("markers only") << begin + "\n" + end << begin;
    QTest::newRow("first markers count") << begin + "\nA\n" + end + "\n" + begin + "\nB\n" + end
                                         << begin + "\nA";
    QTest::newRow("no BEGIN marker") << "nmrPipe -in x \\\n| nmrPipe -fn FT \\\n" + end + "\n" << "";
    QTest::newRow("no END marker") << begin + "\n| nmrPipe -fn FT \\\n> out\n" << "";
    QTest::newRow("END before BEGIN") << end + "\n| nmrPipe -fn FT \\\n" + begin + "\n" << "";
    QTest::newRow("END at the start") << end + begin << "";
    QTest::newRow("empty script") << "" << "";
}

void ProcessingTest::blockCuts()
{
    QFETCH(QString, plane1);
    QFETCH(QString, block);
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    f.textEdit1->setPlainText(kConversion);
    f.textEdit4->setPlainText(plane1);
    f.SavePlane1();
    QCOMPARE(wd.read("plane1.com"), plane1.toLatin1());
    const QString tail = "xyz2pipe -in  ./data/test%03d.fid -verb            \\\n" + block + "\n" + QString(kEnd) +
                         "        \\\n> ft/test_nus1.dat -verb\n";
    QVERIFY2(f.textEdit6->toPlainText().endsWith(tail), qPrintable(f.textEdit6->toPlainText()));
    QCOMPARE(rec.commands, (QList<QByteArray>{"chmod +x plane1.com"}));
}

void ProcessingTest::outputName_data()
{
    AddOutputLineRows(false);
}

void ProcessingTest::outputName()
{
    QFETCH(QString, end);
    QFETCH(QString, name);
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    const QString script = "#!/bin/csh\n\nxyz2pipe -in x%03d.fid -verb \\\n" + end;
    f.textEdit6->setPlainText(script);
    f.lineEdit6->setText("earlier name");
    f.SaveProc1D();
    QCOMPARE(wd.read("proc1d.com"), script.toLatin1());
    QCOMPARE(f.lineEdit6->text(), name);
    QCOMPARE(rec.commands, (QList<QByteArray>{"chmod +x proc1d.com"}));
}

void ProcessingTest::editedOutputLineReachesTheConversion()
{
    // The user drops " -verb" from the output line of the direct-dimension
    // script: step 5 converts the file that the script writes.
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    f.radioButton5_clicked();
    QString script = kProc1D;
    script.replace("> ft/test_nus1.dat -verb\n", "> ft/test_nus1.dat\n");
    f.textEdit6->setPlainText(script);
    f.SaveProc1D();
    QCOMPARE(f.lineEdit6->text(), QStringLiteral("ft/test_nus1.dat"));
    f.ConvertMDD();
    QCOMPARE(rec.commands, (QList<QByteArray>{"chmod +x proc1d.com", "lorrimac ft/test_nus1.dat mdd_out 0.4 0.1 "}));
    QCOMPARE(rec.boxes, (QList<Box>{{"MDD File Generator", "Conversion appears to have finished nomally\n"
                                                           "Please check console window file for messages"}}));
}

void ProcessingTest::outputLineRunUnderCsh_data()
{
    AddOutputLineRows(true);
}

// The direct-dimension script, its output line edited, runs under csh:
// step 5 converts the file that the script wrote, and no other.
void ProcessingTest::outputLineRunUnderCsh()
{
    QFETCH(QString, end);
    QFETCH(QString, name);
    QCOMPARE(QFileInfo(name).path(), QStringLiteral("ft"));
    WorkDir wd;
    StandIns tools({"lorrimac"}, {"nmrPipe", "xyz2pipe"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.radioButton5_clicked();
    const QString proc1D = kProc1D;
    f.textEdit6->setPlainText(proc1D.left(proc1D.indexOf(kEnd)) + end);
    f.SaveProc1D();
    QVERIFY(QDir().mkdir(wd.path("ft")));
    f.Proc1D();
    QCOMPARE(QDir(wd.path("ft")).entryList(QDir::Files), QStringList{QFileInfo(name).fileName()});
    QCOMPARE(wd.read(name), QByteArray("data\n"));
    tools.clear();
    f.ConvertMDD();
    QCOMPARE(tools.calls(), QStringList{"lorrimac [" + name + "] [mdd_out] [0.4] [0.1] in " + Here()});
}

void ProcessingTest::saveFailures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fullDisk");
    for (const char* file : {"fid_sp.com", "plane1.com", "proc1d.com"}) {
        QTest::addRow("%s: a folder in the way", file) << file << false;
        QTest::addRow("%s: no room to write", file) << file << true;
    }
}

void ProcessingTest::saveFailures()
{
    // A file that cannot be opened, or not written in full, shows the box;
    // nothing is made executable and no editor or field changes.
    QFETCH(QString, file);
    QFETCH(bool, fullDisk);
    WorkDir wd;
    if (fullDisk)
        QVERIFY(QFile::link("/dev/full", wd.path(file)));
    else
        QVERIFY(QDir(wd.dir.path()).mkdir(file));
    Recorder rec;
    frmmdd f;
    f.textEdit1->setPlainText(kConversion);
    f.textEdit4->setPlainText(kPlane1);
    f.textEdit6->setPlainText(kProc1D);
    f.lineEdit6->setText("earlier name");
    if (file == "fid_sp.com")
        f.SaveBruk2Pipe();
    else if (file == "plane1.com")
        f.SavePlane1();
    else
        f.SaveProc1D();
    QCOMPARE(rec.boxes, (QList<Box>{{"Could not save file", file + "\nCheck your permissions"}}));
    QVERIFY(rec.commands.isEmpty());
    QCOMPARE(f.textEdit1->toPlainText(), QString(kConversion));
    QCOMPARE(f.textEdit4->toPlainText(), QString(kPlane1));
    QCOMPARE(f.textEdit6->toPlainText(), QString(kProc1D));
    QCOMPARE(f.lineEdit6->text(), QStringLiteral("earlier name"));
}

void ProcessingTest::emptyEditorIsSavedEmpty()
{
    WorkDir wd;
    wd.write("fid_sp.com", "an older script");
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.SaveBruk2Pipe();
    QVERIFY(QFileInfo::exists(wd.path("fid_sp.com")));
    QCOMPARE(wd.read("fid_sp.com"), QByteArray());
    QVERIFY(QFileInfo(wd.path("fid_sp.com")).isExecutable());
    QCOMPARE(LineStartingWith(f.textEdit4, "nmrPipe -in"),
             QStringLiteral("nmrPipe -in 001.fid -verb                   \\"));
    QVERIFY(rec.boxes.isEmpty());
}

void ProcessingTest::runnersRunTheirCommandsOnly()
{
    // Each runner runs its fixed commands, whatever they return, and shows
    // nothing; no editor changes.
    WorkDir wd;
    Recorder rec;
    rec.answer = [](const QByteArray&) { return 256; };
    frmmdd f;
    f.textEdit1->setPlainText(kConversion);
    f.textEdit4->setPlainText(kPlane1);
    f.textEdit6->setPlainText(kProc1D);
    f.lineEdit6->setText("name");
    f.Bruk2Pipe();
    f.ProcPlane1();
    f.NMRDraw();
    f.Proc1D();
    QCOMPARE(rec.commands,
             (QList<QByteArray>{"./fid_sp.com", "mkdir -p ft", "./plane1.com", "nmrDraw&", "./proc1d.com"}));
    QVERIFY(rec.boxes.isEmpty());
    QCOMPARE(f.textEdit1->toPlainText(), QString(kConversion));
    QCOMPARE(f.textEdit4->toPlainText(), QString(kPlane1));
    QCOMPARE(f.textEdit6->toPlainText(), QString(kProc1D));
    QCOMPARE(f.lineEdit6->text(), QStringLiteral("name"));
}

void ProcessingTest::scriptsRunUnderCsh()
{
    // The saved scripts run for real: csh starts the stand-in NMRPipe
    // programs with the arguments of the templates, and the outputs land in
    // the files that the scripts name.
    WorkDir wd;
    StandIns tools({"bruk2pipe", "nmrDraw"}, {"nmrPipe", "xyz2pipe"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.textEdit1->setPlainText(kConversion);
    f.SaveBruk2Pipe();
    f.SavePlane1();
    f.SaveProc1D();

    f.Bruk2Pipe();
    QCOMPARE(tools.calls(),
             (QStringList{"bruk2pipe [-in] [./ser.sp] [-bad] [0.0] [-aswap] [-DMX] [-decim] [1680] [-dspfvs] [20] "
                          "[-grpdly] [67.984375] [-xN] [2048] [-yN] [64] [-zN] [128] [-xT] [1024] [-yT] [32] [-zT] "
                          "[64] [-xMODE] [DQD] [-yMODE] [Echo-AntiEcho] [-zMODE] [States-TPPI-N] [-xSW] "
                          "[8417.509] [-ySW] [1824.818] [-zSW] [10559.662] [-xOBS] [600.133] [-yOBS] [60.818] "
                          "[-zOBS] [150.903] [-xCAR] [4.773] [-yCAR] [118.000] [-zCAR] [42.999] [-xLAB] [H1X] "
                          "[-yLAB] [N15Y] [-zLAB] [C13Z] [-ndim] [3] [-aq2D] [States] [-out] "
                          "[./data/test%03d.fid] [-verb] [-ov] in " + Here()}));

    tools.clear();
    QVERIFY(!QFileInfo::exists(wd.path("ft")));
    f.ProcPlane1();
    QVERIFY(QFileInfo(wd.path("ft")).isDir());
    QCOMPARE(wd.read("ft/test001.ft2"), QByteArray("data\n"));
    QStringList calls = tools.calls();
    calls.sort();
    const QString in = " in " + Here();
    QCOMPARE(calls, (QStringList{
                        "nmrPipe [-fn] [FT] [-auto]" + in,
                        "nmrPipe [-fn] [FT]" + in,
                        "nmrPipe [-fn] [PS] [-p0] [0] [-p1] [0] [-di] [-sw] [-verb]" + in,
                        "nmrPipe [-fn] [PS] [-p0] [0] [-p1] [0] [-di] [-sw]" + in,
                        "nmrPipe [-fn] [SP] [-off] [0.35] [-end] [0.98] [-pow] [2] [-c] [1.0]" + in,
                        "nmrPipe [-fn] [SP] [-off] [0.5] [-end] [0.98] [-pow] [2] [-c] [0.5]" + in,
                        "nmrPipe [-fn] [TP]" + in,
                        "nmrPipe [-fn] [ZF] [-auto]" + in,
                        "nmrPipe [-fn] [ZF] [-auto]" + in,
                        "nmrPipe [-in] [./data/test001.fid] [-verb]" + in,
                    }));

    tools.clear();
    f.Proc1D();
    QCOMPARE(wd.read("ft/test_nus1.dat"), QByteArray("data\n"));
    calls = tools.calls();
    calls.sort();
    QCOMPARE(calls, (QStringList{
                        "nmrPipe [-fn] [FT]" + in,
                        "nmrPipe [-fn] [PS] [-p0] [0] [-p1] [0] [-di] [-sw] [-verb]" + in,
                        "nmrPipe [-fn] [SP] [-off] [0.35] [-end] [0.98] [-pow] [2] [-c] [1.0]" + in,
                        "nmrPipe [-fn] [ZF] [-auto]" + in,
                        "xyz2pipe [-in] [./data/test%03d.fid] [-verb]" + in,
                    }));

    // nmrDraw runs in the background: the slot does not wait for it.
    tools.clear();
    f.NMRDraw();
    QTRY_COMPARE(tools.calls(), QStringList{"nmrDraw" + in});
    QVERIFY(rec.boxes.isEmpty());
}

void ProcessingTest::proc1DCreatesNoFolder()
{
    // Processing 1D before the plane in a fresh folder runs the script
    // without creating "ft"; its output cannot be written.
    WorkDir wd;
    StandIns tools({}, {"nmrPipe", "xyz2pipe"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.textEdit6->setPlainText(kProc1D);
    f.SaveProc1D();
    f.Proc1D();
    QCOMPARE(rec.commands, (QList<QByteArray>{"chmod +x proc1d.com", "./proc1d.com"}));
    QVERIFY(!QFileInfo::exists(wd.path("ft")));
    QVERIFY(rec.boxes.isEmpty());
}

QTEST_MAIN(ProcessingTest)
#include "processing_test.moc"

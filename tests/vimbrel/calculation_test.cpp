// Steps 5 to 8: the mdd conversion and its instructions, the calculation
// command file (also run for real under csh and sh against stand-in
// calculation programs), the reconstruction, its indirect-dimension
// template, and saving and running that script.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTextEdit>
#include <QtTest>

#include "frmmdd.h"
#include "tests/support/install.h"
#include "steps_testing.h"
#include "wizard_testing.h"

namespace {

// The instructions of step 6 in multiregion mode; @MDD@ stands for the mdd
// name.
const char* const kMultiregionInstructions =
    "In this step the user must start the actual MDD calculation.\n"
    "For your convenience, you may enter the relevant parameters in the corresponding slots and then create a shell file with the appropriate command. However, you will still have to start the calculation manually.\n"
    "For multiregion processing, each region is calculated on a single processor, and the command is 'quarnel1.2cx <MDD File> <No. of Components> 0 <Max Iterations> <Eps> <Lambda> <random seed or initial solution> <reserved memory>'\n"
    "\t<MDD File> is the *.mdd file in each of @MDD@_P1_P2 directories\n"
    "\t<No. of Components> is the number of either 15N or 13C-HSQC peaks + 10-20% in most cases (such as 15N-NOESY-HSQC, CbCa(CO)NH or HCCH-TOCSY. It is a safe bet to have more components than necessary\n"
    "\t0 - a zero. No questions asked\n"
    "\t<Max Iterations> is the number of iterations you wish to perform. Somewhere between 250 and 500 is a good number. You can always continue with more iterations if necessary\n"
    "\t<Eps> is a convergence criterion. Use 1e-8\n"
    "\t<Lambda> is the Tikhonov regularization parameter. Use 0.01\n"
    "\t<random seed or initial solution> is either a file containing initial approximation (i.e. if you restart a calculation after a blackout or just want to add more iterations) or a random positive integer\n"
    "\t<reserved memory> is given in Mb. Necessary to store both the data and solution. Increase if your calculation crashes without starting the iterations.\n"
    "\n"
    "The result of the calculation is by default stored in file res.dat. Copy it to a file of your liking\n"
    "This unfortunately puts a limitation - you may start only one calculation from each directory, as otherwise res.dat would get overwritten by multiple runs\n"
    "res.dat may be used to restart the calculation as <random seed or initial solution> parameter above. However, due to slightly varying formats you cannot restart a multiprocessor run from a single processor result or vice versa";

// The instructions of step 6 in parallel mode.
const char* const kParallelInstructions =
    "In this step the user must start the actual MDD calculation.\n"
    "For your convenience, you may enter the relevant parameters in the corresponding slots and then create a shell file with the appropriate command. However, you will still have to start the calculation manually.\n"
    "\n"
    "If your dataset is large you may wish to login to the cluster. Please, check with your system administrators about the details of initiating a calculation on multiple processors\n"
    "\n"
    "\n"
    "For multiple processors, the command is 'mpirun -np <No of Procesors> quarnelP_QZV <MDD File> <No. of Components> <Max Iterations> <Lambda> <random seed or initial solution> <reserved memory>'\n"
    "\t<No of Processors> - obvious, no? Anything above 1\n"
    "\t<MDD File> is @MDD@\n"
    "\t<No. of Components> is the number of either 15N or 13C-HSQC peaks + 10-20% in most cases (such as 15N-NOESY-HSQC, CbCa(CO)NH or HCCH-TOCSY. It is a safe bet to have more components than necessary\n"
    "\t<Max Iterations> is the number of iterations you wish to perform. Somewhere between 250 and 500 is a good number. You can always continue with more iterations if necessary\n"
    "\t<Lambda> is the Tikhonov regularization parameter. Use 0.01\n"
    "\t<random seed or initial solution> is either a file containing initial approximation (i.e. if you restart a calculation after a blackout or just want to add more iterations) or a random positive integer\n"
    "\t<reserved memory> is given in Mb. Necessary to store both the data and solution. Increase if your calculation crashes without starting the iterations.\n"
    "\n"
    "The result of the calculation is by default stored in file res.dat. Copy it to a file of your liking\n"
    "This unfortunately puts a limitation - you may start only one calculation from each directory, as otherwise res.dat would get overwritten by multiple runs\n"
    "res.dat may be used to restart the calculation as <random seed or initial solution> parameter above. However, due to slightly varying formats you cannot restart a multiprocessor run from a single processor result or vice versa";

// The multiregion command file with the default fields.
const char* const kMultiregionFile =
    "#!/bin/csh\n"
    "\n"
    "# This script gives the command line entry for running MDD calculations\n"
    "# on a single processor. Created by VIMBREL software\n"
    "# The general calculation command is \n"
    "# quarnel1.2cx <data file> <Rank> 0 <MaxIter> <Eps> <Lambda> <ini file or seed> <memory Mb>\n"
    "# The script REQUIRES one argument - the list of regions produced when creating the MDD files\n"
    "# The file name of the list should be mdd_out.list\n"
    "# Check the readme files for VIMBREL or QUARNEL package for more information\n"
    "\n"
    "if( $# != 1 ) then\n"
    "  echo \"Usage:\" $0 \"<File name>\"\n"
    "  echo \"  The file should contain the list of regions for calculation\"\n"
    "  cat $0\n"
    "  exit  \n"
    "endif\n"
    "set regions=`grep -v '#' $1 | gawk '{print $1}'`\n"
    "foreach region ( $regions )\n"
    "  echo now starting $region\n"
    "  cd $region\n"
    "  set mdd=$region'.mdd'\n"
    "  echo quarnel1.2c $mdd 100 0 300 1e-8 0.01 709 150 > out.log \n"
    "  sleep 6\n"
    "  date >> out.log\n"
    "  quarnel1.2c $mdd 100 0 300 1e-8 0.01 709 150 >> out.log &\n"
    "  cd ..\n"
    "end\n"
    "\n";

// The parallel command file with the default fields.
const char* const kParallelFile =
    "#!/bin/sh\n"
    "\n"
    "# This script gives the command line entry for running MDD calculations\n"
    "# on a multiple processors. Created by VIMBREL software\n"
    "# The general command is \n"
    "# mpirun -np <Processors> quarnelP_QZV <data file> <Rank> <MaxIter> <Lambda> <ini file or seed> <memory Mb>\n"
    "# Check the readme files for VIMBREL or QUARNEL package for more information\n"
    "\n"
    "# ***You first have to log on to the cluster and start the parallel ring***\n"
    "\n"
    "# At QZV:\n"
    "# 1. rlogin head.qzv.example (or head2.qzv.example)\n"
    "# 2. mpdboot2\n"
    "\n"
    "mpirun -np 32 quarnelP_QZV test.mdd 100 300 0.01 709 150\n";

// The indirect-dimension template; @IN@ and @OUT@ stand for the final and
// the .ft3 names, @VARIAN@ for the transposition of Varian data.
const char* const kIndirect =
    "#!/bin/csh\n"
    "\n"
    "\n"
    "# In this step the user has to use nmrPipe to Fourier Transform the indirect dimensions\n"
    "# Use this template to change the required file names\n"
    "# and any other parameters to your liking.\n"
    "# This script will be saved under standard file name 'proc_indirect.com'\n"
    "# At this point you may also create your own script, as this is the final step.\n"
    "\n"
    "\n"
    "nmrPipe -in @IN@ -verb                    \\\n"
    "# Dimension X                                       \\\n"
    "#| nmrPipe  -fn POLY -auto                          \\\n"
    "| nmrPipe  -fn TP                                   \\\n"
    "# Dimension Y                                       \\\n"
    "#| nmrPipe  -fn LP -fb -auto                        \\\n"
    "| nmrPipe  -fn SP -off 0.5 -end 0.98 -pow 2 -c 0.5  \\\n"
    "| nmrPipe  -fn ZF -auto                             \\\n"
    "| nmrPipe  -fn FT -auto                             \\\n"
    "| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw               \\\n"
    "#| nmrPipe  -fn POLY -auto                          \\\n"
    "| nmrPipe  -fn ZTP                                  \\\n"
    "# Dimension Z                                       \\\n"
    "#| nmrPipe  -fn LP -fb -auto                        \\\n"
    "| nmrPipe  -fn SP -off 0.5 -end 0.99 -pow 2 -c 0.5  \\\n"
    "| nmrPipe  -fn ZF -auto                             \\\n"
    "| nmrPipe  -fn FT -auto                             \\\n"
    "| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw               \\\n"
    "#| nmrPipe  -fn POLY -auto                          \\\n"
    "@VARIAN@"
    "> @OUT@ -verb\n"
    "\n";

// Builds the step-6 instruction text the form is expected to show for a mode. QString::replace
// swaps each @MDD@ for the mdd name. For example, Instructions(true, "test.mdd") yields the line
// "\t<MDD File> is test.mdd". In the multiregion text the name is instead the stem of the
// @MDD@_P1_P2 directories.
QString Instructions(bool parallel, const QString& mdd)
{
    return QString(parallel ? kParallelInstructions : kMultiregionInstructions).replace("@MDD@", mdd);
}

// Builds the indirect-dimension script the form is expected to put in its editor. With varian set,
// one extra ZTP stage goes just before the output redirection. Without it, @VARIAN@ vanishes and
// the commented POLY line's continuation leads straight into "> out -verb".
QString Indirect(const QString& in, const QString& out, bool varian)
{
    // in and out are placed exactly as given, so callers pass them already quoted wherever the
    // form quotes them. For example, reconstruct_data passes "'my final.ft2'" for a name with a
    // blank and plain "final.ft2" otherwise.
    return QString(kIndirect)
        .replace("@IN@", in)
        .replace("@OUT@", out)
        .replace("@VARIAN@", varian ? "| nmrPipe  -fn ZTP                                  \\\n" : "");
}

// Sets the computation mode the way its radio button does.
void SetMode(frmmdd& f, bool parallel)
{
    // The click slots are used rather than setChecked. The expected files in
    // commandFileIsRewritten show that radioButton4_clicked gives the parallel file and
    // radioButton5_clicked the multiregion one.
    if (parallel)
        f.radioButton4_clicked();
    else
        f.radioButton5_clicked();
}

// Runs a generated command file (named in the working directory, or by its
// absolute name) and returns its standard output; fails the test when it
// does not end within 30 s.
QByteArray RunCommandFile(const QString& file, const QStringList& arguments)
{
    QProcess process;
    // Standard error goes to the test's own stderr, so only standard output comes back for
    // comparison. The usage check depends on echo and cat writing there.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A bare name gets "./" in front because QProcess looks a name without a slash up on PATH, not
    // in the working folder. "runmdd.sh" becomes "./runmdd.sh", which is also what the script then
    // prints as $0 in its usage line.
    process.start(file.startsWith('/') ? file : "./" + file, arguments);
    // On a timeout the marker text comes back instead. It matches no expected output, so the
    // comparison fails, and the QProcess destructor ends the process.
    if (!process.waitForFinished(30000))
        return "(did not finish)";
    // Read only after the script has ended. Background jobs started by the multiregion file write
    // to out.log, so their output is not part of this result.
    return process.readAllStandardOutput();
}

// The region directories of the multiregion runs, each with its data file.
void MakeRegions(const WorkDir& wd, const QStringList& regions)
{
    // Each region gets a folder named as in the list file, with region.mdd inside. That is the
    // name the multiregion file builds with set mdd=$region'.mdd' after cd $region.
    for (const QString& region : regions) {
        // A failed QVERIFY here returns only from this helper, so the calling test goes on and
        // fails later at its own checks.
        QVERIFY(QDir(wd.dir.path()).mkdir(region));
        wd.write(region + "/" + region + ".mdd", "dense 3 ...");
    }
}

// A tiny region: every point of a 4 x 3 x 2 spectrum as sparse samples of
// an mdd file in text form.
QByteArray TinyRegion()
{
    // The indexes and the values are collected separately, because the text form holds all index
    // lines first and all value lines after them.
    QByteArray index, values;
    // z is the outer loop and x the inner one, so x varies fastest. The index lines run 0 0 0, 1 0
    // 0, 2 0 0, 3 0 0, 0 1 0 and so on up to 3 2 1, which makes 4 × 3 × 2 = 24 points.
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                index += QByteArray::number(x) + ' ' + QByteArray::number(y) + ' ' + QByteArray::number(z) + '\n';
                // Every value is positive, since the smallest y factor is 2 − 0.6 = 1.4. At
                // (0,0,0) it is 1 × 2 × 0.5 = 1. At (3,0,1) it is 4 × 2 × 1.5 = 12. At (3,2,1) it
                // is 4 × 1.4 × 1.5 + 0.2 × 6 = 9.6. The values are written in 'e' notation with 15
                // digits.
                values += QByteArray::number((1.0 + x) * (2.0 - 0.3 * y) * (0.5 + z) + 0.2 * x * y, 'e', 15) + '\n';
            }
    // The header carries 24, the number of points the loops make, and "4 3 2", the loop sizes.
    // Line k of the index block and line k of the value block describe the same point.
    return "mdd sparse asc\ntiny region\n$\n3\n1\n24\n4 3 2\n" + index + values;
}

// Whether a process other than this one has its working directory in
// folder or below it.
bool ProcessRunsIn(const QString& folder)
{
    // canonicalFilePath resolves symbolic links, as the targets of /proc/<pid>/cwd are resolved.
    // Without it, a work folder reached through a linked path would never match.
    const QString root = QFileInfo(folder).canonicalFilePath();
    // Each process appears as a folder with a numeric name. Other entries, such as "self", fail
    // toLongLong and are skipped.
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        // The test process itself has its working folder in the work folder, because
        // RunCommandFile starts "./runmdd.sh" there. Counting it would keep the answer true
        // forever.
        if (!number || id == QCoreApplication::applicationPid())
            continue;
        // symLinkTarget gives an empty string when the link cannot be read, for example when the
        // process has just ended. Such entries are skipped.
        const QString cwd = QFileInfo("/proc/" + pid + "/cwd").symLinkTarget();
        // Appending "/" keeps a sibling such as /tmp/wd2 from matching /tmp/wd. The folder itself
        // needs its own equality test.
        if (!cwd.isEmpty() && (cwd == root || cwd.startsWith(root + '/')))
            return true;
    }
    return false;
}

} // namespace

// Each private slot is one QtTest case. A slot ending in _data adds rows, and the slot of the same
// name without the suffix runs once per row, reading the columns with QFETCH under the same names
// and types. Each case builds its own WorkDir, Recorder and frmmdd, so no form state passes from
// one case to the next.
class CalculationTest : public QObject
{
    Q_OBJECT

private slots:
    void convertMDD_data();
    void convertMDD();
    void convertWithoutMode();
    void commandFile_data();
    void commandFile();
    void commandFileFailures_data();
    void commandFileFailures();
    void commandFileIsRewritten();
    void multiregionFileRunsEachRegionInItsOwnDirectory();
    void missingRegionRunsNothingElsewhere();
    void parallelFileStartsMpirun();
    void multiregionFileRunsTheCalculation_data();
    void multiregionFileRunsTheCalculation();
    void fieldValuesAddNoCommands();
    void namesReachTheCalculation_data();
    void namesReachTheCalculation();
    void controlCharactersAreRefused_data();
    void controlCharactersAreRefused();
    void multiregionCoreNameIsOneWord_data();
    void multiregionCoreNameIsOneWord();
    void homeFolderIsExpanded();
    void reconstruct_data();
    void reconstruct();
    void reconstructWithoutMode();
    void conversionFeedsReconstruction();
    void saveIndirect();
    void indirectScriptRunsUnderCsh_data();
    void indirectScriptRunsUnderCsh();
};

// call is how the tool saw its arguments, one bracket per argument. command is the shell line the
// form passed on. list is the value expected in lineEdit9 after the conversion.
void CalculationTest::convertMDD_data()
{
    QTest::addColumn<bool>("parallel");
    QTest::addColumn<QString>("pipe");
    QTest::addColumn<QString>("mdd");
    QTest::addColumn<QString>("schedule");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("list");
    // With an empty schedule the command ends in a blank rather than an empty quoted word, so the
    // tool gets four arguments and no empty fifth one.
    QTest::newRow("multiregion defaults")
        << false << "ft/test_nus1.dat" << "mdd_out" << "" << 0 << "lorrimac [ft/test_nus1.dat] [mdd_out] [0.4] [0.1]"
        << "lorrimac ft/test_nus1.dat mdd_out 0.4 0.1 " << "mdd_out.list";
    QTest::newRow("parallel defaults") << true << "ft/test_nus1.dat" << "test.mdd" << "" << 0
                                       << "fennick [ft/test_nus1.dat] [test.mdd] [0]"
                                       << "fennick ft/test_nus1.dat test.mdd 0 " << "res.dat";
    // Only words that need it are quoted: 'my data/nus 1.dat' gets single quotes, while test.mdd
    // and sched.txt stay bare.
    QTest::newRow("schedule, blanks in a name")
        << true << "my data/nus 1.dat" << "test.mdd" << "sched.txt" << 0
        << "fennick [my data/nus 1.dat] [test.mdd] [0] [sched.txt]"
        << "fennick 'my data/nus 1.dat' test.mdd 0 sched.txt" << "res.dat";
    // The mdd and schedule values must each reach the tool as one bracketed argument. Afterwards
    // no "injected" file may exist in the work folder.
    QTest::newRow("commands in fields") << true << "ft/test_nus1.dat" << "x; touch injected"
                                        << "$(touch injected)" << 0
                                        << "fennick [ft/test_nus1.dat] [x; touch injected] [0] [$(touch injected)]"
                                        << "fennick ft/test_nus1.dat 'x; touch injected' 0 '$(touch injected)'"
                                        << "res.dat";
    QTest::newRow("multiregion, command in the schedule")
        << false << "ft/test_nus1.dat" << "mdd_out" << "$(touch injected); touch injected" << 0
        << "lorrimac [ft/test_nus1.dat] [mdd_out] [0.4] [0.1] [$(touch injected); touch injected]"
        << "lorrimac ft/test_nus1.dat mdd_out 0.4 0.1 '$(touch injected); touch injected'" << "mdd_out.list";
    // Non-ASCII names are quoted although they hold no shell sign, and they must reach the tool
    // unchanged.
    QTest::newRow("non-ASCII names") << true << QString::fromUtf8("spéc€/nus 1.dat") << QString::fromUtf8("tëst€.mdd")
                                     << "" << 0 << QString::fromUtf8("fennick [spéc€/nus 1.dat] [tëst€.mdd] [0]")
                                     << QString::fromUtf8("fennick 'spéc€/nus 1.dat' 'tëst€.mdd' 0 ") << "res.dat";
    // Failure rows use exit statuses 1 and 3, so the failure box is tied to any nonzero status
    // rather than to one value.
    QTest::newRow("multiregion tool fails")
        << false << "ft/test_nus1.dat" << "mdd_out" << "" << 1 << "lorrimac [ft/test_nus1.dat] [mdd_out] [0.4] [0.1]"
        << "lorrimac ft/test_nus1.dat mdd_out 0.4 0.1 " << "mdd_out.list";
    QTest::newRow("parallel tool fails") << true << "ft/test_nus1.dat" << "test.mdd" << "s" << 3
                                         << "fennick [ft/test_nus1.dat] [test.mdd] [0] [s]"
                                         << "fennick ft/test_nus1.dat test.mdd 0 s" << "res.dat";
}

void CalculationTest::convertMDD()
{
    QFETCH(bool, parallel);
    QFETCH(QString, pipe);
    QFETCH(QString, mdd);
    QFETCH(QString, schedule);
    QFETCH(int, status);
    QFETCH(QString, call);
    QFETCH(QString, command);
    QFETCH(QString, list);
    WorkDir wd;
    // setStatus makes only the tool of the row's mode exit with the row's status. The other tool
    // is not expected to run at all.
    StandIns tools({"fennick", "lorrimac"});
    tools.setStatus(parallel ? "fennick" : "lorrimac", status);
    Recorder rec;
    // The recorder hands each command to RealShell, so the command really runs and the tool
    // records its call.
    rec.answer = RealShell;
    DebugLines debug;
    frmmdd f;
    SetMode(f, parallel);
    f.lineEdit6->setText(pipe);
    f.lineEdit7->setText(mdd);
    f.lineEdit8->setText(schedule);
    // Prefilling the editor shows that the conversion replaces the instructions rather than
    // appending to them.
    f.textEdit2->setPlainText("older instructions");
    f.ConvertMDD();

    // Here() is the work folder: the tool ran exactly once, and there.
    QCOMPARE(tools.calls(), QStringList{call + " in " + Here()});
    QCOMPARE(rec.commands, QList<QByteArray>{command.toUtf8()});
    // The first debug line holds the exit status times 256, as a wait status carries it. Status 3
    // logs "sys=768", status 0 logs "sys=0". The command line follows.
    QCOMPARE(debug.lines, (QStringList{"sys=" + QString::number(status * 256), command}));
    // The box depends only on whether the status is zero. Its wording is compared character for
    // character.
    const Box box = status == 0 ? Box{"MDD File Generator", "Conversion appears to have finished nomally\n"
                                                            "Please check console window file for messages"}
                                : Box{"MDD File Generator", "Program does NOT seem to have completed normally\n"
                                                            "Check console window for messages"};
    QCOMPARE(rec.boxes, QList<Box>{box});
    QVERIFY(!QFileInfo::exists(wd.path("injected")));
    // Instructions and fields are written whatever the outcome.
    QCOMPARE(f.textEdit2->toPlainText(), Instructions(parallel, mdd));
    QCOMPARE(f.lineEdit8_2->text(), pipe);
    // The list is mdd_out.list in the multiregion rows and res.dat in the parallel ones.
    QCOMPARE(f.lineEdit9->text(), list);
}

void CalculationTest::convertWithoutMode()
{
    // With neither computation mode checked no tool runs, and that is a
    // failure; the instructions of both modes are left out.
    WorkDir wd;
    Recorder rec;
    DebugLines debug;
    frmmdd f;
    // Clicking multiregion first and then unchecking it leaves a form with its fields set up but
    // no mode checked.
    f.radioButton5_clicked();
    f.radioButton5->setChecked(false);
    f.lineEdit6->setText("ft/test_nus1.dat");
    f.ConvertMDD();
    QVERIFY(rec.commands.isEmpty());
    // With no mode, nothing is run: the status is reported as -1 and the command line is empty.
    QCOMPARE(debug.lines, (QStringList{"sys=-1", ""}));
    QCOMPARE(rec.boxes, (QList<Box>{{"MDD File Generator", "Program does NOT seem to have completed normally\n"
                                                           "Check console window for messages"}}));
    // Expected text is the multiregion instructions without its four mode-specific lines: the
    // command line, the <MDD File> line, the zero line and the Eps line.
    QStringList common = Instructions(false, "mdd_out").split('\n');
    common.removeIf([](const QString& line) {
        return line.startsWith("For multiregion") || line.startsWith("\t<MDD File>") || line.startsWith("\t0 -") ||
               line.startsWith("\t<Eps>");
    });
    QCOMPARE(f.textEdit2->toPlainText().split('\n'), common);
    QCOMPARE(f.lineEdit8_2->text(), QStringLiteral("ft/test_nus1.dat"));
    // lineEdit9 gets res.dat even though no mode is checked.
    QCOMPARE(f.lineEdit9->text(), QStringLiteral("res.dat"));
}

// seed fills lineEdit24. In the multiregion file the core name appears only in the comment about
// the list file.
void CalculationTest::commandFile_data()
{
    QTest::addColumn<bool>("parallel");
    QTest::addColumn<QString>("mdd");
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("multiregion defaults") << false << "mdd_out" << "709" << kMultiregionFile;
    QTest::newRow("parallel defaults") << true << "test.mdd" << "709" << kParallelFile;
    // Names with blanks get single quotes: the seed becomes 'old res.dat', and the list comment
    // becomes 'run 2'.list.
    QTest::newRow("multiregion, names with blanks")
        << false << "run 2" << "old res.dat"
        << QString(kMultiregionFile)
               .replace(" 709 ", " 'old res.dat' ")
               .replace("should be mdd_out.list", "should be 'run 2'.list");
    // In the parallel file both the mdd name and the seed are quoted on the mpirun line itself.
    QTest::newRow("parallel, names with blanks")
        << true << "run 2.mdd" << "old res.dat"
        << QString(kParallelFile).replace("test.mdd 100 300 0.01 709", "'run 2.mdd' 100 300 0.01 'old res.dat'");
}

void CalculationTest::commandFile()
{
    QFETCH(bool, parallel);
    QFETCH(QString, mdd);
    QFETCH(QString, seed);
    QFETCH(QString, expected);
    WorkDir wd;
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    SetMode(f, parallel);
    f.lineEdit7->setText(mdd);
    f.lineEdit24->setText(seed);
    f.CreateMDDScript();
    // fromLatin1 is enough here because every expected file in these rows is ASCII.
    QCOMPARE(QString::fromLatin1(wd.read("runmdd.sh")), expected);
    // chmod is the only command, and with RealShell it really runs, which the executable check
    // relies on.
    QCOMPARE(rec.commands, QList<QByteArray>{"chmod +x runmdd.sh"});
    QVERIFY(QFileInfo(wd.path("runmdd.sh")).isExecutable());
    QVERIFY(rec.boxes.isEmpty());
}

// Each row fails at a different point. An empty name cannot be opened. A folder cannot be opened
// for writing. /dev/full opens but fails the write with ENOSPC, so the failure must be caught
// after opening too.
void CalculationTest::commandFileFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty name") << "";
    QTest::newRow("a folder in the way") << "runs";
    QTest::newRow("no room to write") << "/dev/full";
}

void CalculationTest::commandFileFailures()
{
    QFETCH(QString, name);
    WorkDir wd;
    // The runs folder is made for every row, but only the row naming "runs" collides with it.
    QVERIFY(QDir(wd.dir.path()).mkdir("runs"));
    Recorder rec;
    frmmdd f;
    f.radioButton5_clicked();
    f.lineEdit27->setText(name);
    f.CreateMDDScript();
    // The box text is the name and then the hint, so an empty name gives a text that starts with
    // the line break.
    QCOMPARE(rec.boxes, (QList<Box>{{"Could not save file", name + "\nCheck your permissions"}}));
    // After a failed save no chmod is issued.
    QVERIFY(rec.commands.isEmpty());
}

void CalculationTest::commandFileIsRewritten()
{
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    f.radioButton5_clicked();
    f.CreateMDDScript();
    // Without a name in lineEdit27, the file is saved as runmdd.sh in the work folder.
    QCOMPARE(wd.read("runmdd.sh"), QByteArray(kMultiregionFile));
    f.radioButton4_clicked();
    f.CreateMDDScript();
    // The second save replaces the whole file. No multiregion text may remain after the shorter
    // parallel file is written.
    QCOMPARE(wd.read("runmdd.sh"), QByteArray(kParallelFile));
    QCOMPARE(rec.commands, (QList<QByteArray>{"chmod +x runmdd.sh", "chmod +x runmdd.sh"}));
}

void CalculationTest::multiregionFileRunsEachRegionInItsOwnDirectory()
{
    WorkDir wd;
    // sleep stands in too, so that the six-second gaps cost nothing.
    StandIns tools({"quarnel1.2c", "sleep"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.radioButton5_clicked();
    f.CreateMDDScript();

    // Without its one argument the file shows its usage and itself.
    QCOMPARE(RunCommandFile("runmdd.sh", {}),
             "Usage: ./runmdd.sh <File name>\n  The file should contain the list of regions for calculation\n" +
                 QByteArray(kMultiregionFile));
    // The usage path exits before any tool runs.
    QVERIFY(tools.calls().isEmpty());

    MakeRegions(wd, {"mdd_out_1_2", "mdd_out_3_4"});
    // The comment line is dropped by grep -v '#'. gawk takes the first field of each line, so the
    // blank-separated and the tab-separated lines both yield just the region name.
    wd.write("mdd_out.list", "# regions of mdd_out\nmdd_out_1_2 8.9 7.4\nmdd_out_3_4\t7.5 6.0\n");
    // (csh adds the job numbers of the background runs.)
    QStringList shown = QString(RunCommandFile("runmdd.sh", {"mdd_out.list"})).split('\n');
    // Lines starting with '[' are the job notices csh prints for background runs; their numbers
    // vary, so they are dropped.
    shown.removeIf([](const QString& line) { return line.startsWith('['); });
    // Only echo and sleep write to the script's output, because the calculation's output goes to
    // out.log. The trailing empty string comes from the final line break.
    QCOMPARE(shown, (QStringList{"now starting mdd_out_1_2", "sleep ran", "now starting mdd_out_3_4", "sleep ran", ""}));

    // The calculations run in the background, each in its region.
    for (const QString region : {"mdd_out_1_2", "mdd_out_3_4"}) {
        // The calculation runs in the background, so QTRY_VERIFY polls until the log ends with the
        // tool's own line.
        QTRY_VERIFY(wd.read(region + "/out.log").endsWith("quarnel1.2c ran\n"));
        const QList<QByteArray> log = wd.read(region + "/out.log").split('\n');
        // The four parts are the echoed command, the date, the tool's line, and the empty piece
        // after the last line break.
        QCOMPARE(log.size(), 4);
        QCOMPARE(log[0], "quarnel1.2c " + region.toLatin1() + ".mdd 100 0 300 1e-8 0.01 709 150");
        QVERIFY(!log[1].isEmpty());  // the date
    }
    // Calls are sorted because the two background calculations may record in either order.
    QStringList calls = tools.calls();
    calls.sort();
    QCOMPARE(calls, (QStringList{
                        "quarnel1.2c [mdd_out_1_2.mdd] [100] [0] [300] [1e-8] [0.01] [709] [150] in " +
                            Here("mdd_out_1_2"),
                        "quarnel1.2c [mdd_out_3_4.mdd] [100] [0] [300] [1e-8] [0.01] [709] [150] in " +
                            Here("mdd_out_3_4"),
                        "sleep [6] in " + Here("mdd_out_1_2"),
                        "sleep [6] in " + Here("mdd_out_3_4"),
                    }));
    // No out.log in the work folder shows that each cd succeeded before the log was written.
    QVERIFY(!QFileInfo::exists(wd.path("out.log")));
}

void CalculationTest::missingRegionRunsNothingElsewhere()
{
    // A region whose directory is missing stops at the failed cd: no
    // calculation runs outside its own region's directory.
    WorkDir wd;
    StandIns tools({"quarnel1.2c", "sleep"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.radioButton5_clicked();
    f.CreateMDDScript();
    MakeRegions(wd, {"mdd_out_1_2", "mdd_out_5_6"});
    // The middle region has no folder, so its cd fails.
    wd.write("mdd_out.list", "mdd_out_1_2\nmdd_out_3_4\nmdd_out_5_6\n");
    RunCommandFile("runmdd.sh", {"mdd_out.list"});
    QTRY_VERIFY(wd.read("mdd_out_1_2/out.log").endsWith("quarnel1.2c ran\n"));
    // The wait gives any later background calculation time to start and record before the calls
    // are checked.
    QTest::qWait(300);
    const QStringList calls = tools.calls();
    // Every recorded call must have run in the first or the last region's folder. A call in the
    // work folder or its parent would mean a calculation ran after the failed cd.
    for (const QString& call : calls) {
        const bool first = call.endsWith(" in " + Here("mdd_out_1_2"));
        const bool last = call.endsWith(" in " + Here("mdd_out_5_6"));
        QVERIFY2(first || last, qPrintable(call));
        // A calculation must also name the mdd file of the folder it ran in.
        if (call.startsWith("quarnel1.2c"))
            QVERIFY2(call.startsWith(first ? "quarnel1.2c [mdd_out_1_2.mdd]" : "quarnel1.2c [mdd_out_5_6.mdd]"),
                     qPrintable(call));
    }
    // Only the first region's calculation is required to have run. The last region is not
    // required, since the script may stop at the failed cd.
    QVERIFY(tools.calls().contains(
        "quarnel1.2c [mdd_out_1_2.mdd] [100] [0] [300] [1e-8] [0.01] [709] [150] in " + Here("mdd_out_1_2")));
    QVERIFY(!QFileInfo::exists(wd.path("out.log")));
}

void CalculationTest::parallelFileStartsMpirun()
{
    WorkDir wd;
    StandIns tools({"mpirun"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.radioButton4_clicked();
    f.CreateMDDScript();
    // The parallel file needs no argument, and mpirun runs in the foreground, so its line is the
    // whole output.
    QCOMPARE(RunCommandFile("runmdd.sh", {}), QByteArray("mpirun ran\n"));
    QCOMPARE(tools.calls(),
             QStringList{"mpirun [-np] [32] [quarnelP_QZV] [test.mdd] [100] [300] [0.01] [709] [150] in " + Here()});
}

void CalculationTest::multiregionFileRunsTheCalculation_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("build folder") << false;
    QTest::newRow("installed folder") << true;
}

// The multiregion command file, run under tcsh with the programs of the
// build, or of an install, on PATH, starts the calculation program by the
// name it gives it in every region, and leaves a result there.
void CalculationTest::multiregionFileRunsTheCalculation()
{
    QFETCH(bool, installed);
    // The build folder comes from the environment, and the case fails at once when it is unset.
    const QString build = qEnvironmentVariable("QUARNEL_BUILD_DIR");
    QVERIFY2(!build.isEmpty(), "QUARNEL_BUILD_DIR names the build folder");
    QTemporaryDir prefix;
    QString bin = build + "/calc";
    if (installed) {
        std::string log;
        // InstallBuild installs the build under the temporary prefix, and its log becomes the
        // failure message.
        QVERIFY2(InstallBuild("cmake", build.toStdString(), prefix.path().toStdString(), &log) == 0, log.c_str());
        bin = prefix.path() + "/bin";
        // The install must provide each of these four programs, executable, in its bin folder.
        for (const char* program : {"quarnel", "quarnel1.2c", "quarnel-static", "vimbrel"})
            QVERIFY2(QFileInfo(bin + "/" + program).isExecutable(), program);
    }

    WorkDir wd;
    StandIns tools({"sleep"});  // so that the six-second gaps cost nothing
    // bin goes first on PATH so that quarnel1.2c resolves to the built program. The change stays
    // in this process's environment for the rest of the run.
    qputenv("PATH", QFile::encodeName(bin) + ':' + qgetenv("PATH"));
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.radioButton5_clicked();
    // 2 components and 12 iterations keep the real calculation short. The log line then reads "2 0
    // 12".
    f.lineEdit20->setText("2");
    f.lineEdit21->setText("12");
    f.CreateMDDScript();

    const QStringList regions = {"mdd_out_1_2", "mdd_out_3_4"};
    for (const QString& region : regions) {
        QVERIFY(QDir(wd.dir.path()).mkdir(region));
        wd.write(region + "/" + region + ".mdd", TinyRegion());
    }
    wd.write("mdd_out.list", "# regions of mdd_out\nmdd_out_1_2 8.9 7.4\nmdd_out_3_4 7.5 6.0\n");
    QProcess csh;
    csh.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The file is started through tcsh explicitly rather than through its first line.
    csh.start("tcsh", {"runmdd.sh", "mdd_out.list"});
    QVERIFY(csh.waitForFinished(30000));
    QCOMPARE(csh.exitCode(), 0);
    // The calculations run in the background; wait until they have ended.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessRunsIn(wd.dir.path()), 60000);

    for (const QString& region : regions) {
        const QByteArray log = wd.read(region + "/out.log");
        QVERIFY2(log.startsWith("quarnel1.2c " + region.toLatin1() + ".mdd 2 0 12 1e-8 0.01 709 150\n"), log);
        // The log must reach the ITER[11] line, which shows the iterations actually ran with
        // lambda 0.01.
        QVERIFY2(log.contains("\nITER[11]: Lambda=0.01, LRes="), log);
        const QByteArray result = wd.read(region + "/res.dat");
        // The result header must carry "4 3 2", the sizes of TinyRegion.
        QVERIFY2(result.startsWith("mdd parafac asc\nSolution\n$\n3\n1\n2\n4 3 2\n"), result.left(80));
    }
}

void CalculationTest::fieldValuesAddNoCommands()
{
    // Field values reach the calculation as one argument each, and none of
    // them can add a command to the file, neither under csh nor under sh.
    WorkDir wd;
    StandIns tools({"quarnel1.2c", "sleep", "mpirun"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    MakeRegions(wd, {"r1"});
    wd.write("r.list", "r1\n");

    f.radioButton5_clicked();
    f.lineEdit20->setText("100; touch injected");
    f.lineEdit24->setText("$(touch injected)`touch injected`");
    f.CreateMDDScript();
    RunCommandFile("runmdd.sh", {"r.list"});
    QTRY_VERIFY(wd.read("r1/out.log").endsWith("quarnel1.2c ran\n"));
    // echo prints the arguments after the shell has removed the quotes, so the log shows the
    // values raw. The bracketed call below shows that each value stayed one argument.
    QCOMPARE(wd.read("r1/out.log").split('\n')[0],
             QByteArray("quarnel1.2c r1.mdd 100; touch injected 0 300 1e-8 0.01 $(touch injected)`touch injected` "
                        "150"));
    QVERIFY(tools.calls().contains("quarnel1.2c [r1.mdd] [100; touch injected] [0] [300] [1e-8] [0.01] "
                                   "[$(touch injected)`touch injected`] [150] in " +
                                   Here("r1")));

    // lineEdit20 and lineEdit24 keep their multiregion values after the switch, and they appear in
    // the mpirun call as [100; touch injected] and the seed.
    f.radioButton4_clicked();
    f.lineEdit7->setText("test.mdd; touch injected");
    f.lineEdit25->setText("150 && touch injected");
    f.CreateMDDScript();
    RunCommandFile("runmdd.sh", {});
    QVERIFY(tools.calls().contains("mpirun [-np] [32] [quarnelP_QZV] [test.mdd; touch injected] [100; touch injected] "
                                   "[300] [0.01] [$(touch injected)`touch injected`] [150 && touch injected] in " +
                                   Here()));

    // Neither the work folder nor the region folder may hold an injected file, covering the sh run
    // and the csh run.
    QVERIFY(!QFileInfo::exists(wd.path("injected")));
    QVERIFY(!QFileInfo::exists(wd.path("r1/injected")));
}

void CalculationTest::namesReachTheCalculation_data()
{
    QTest::addColumn<bool>("parallel");
    QTest::addColumn<QString>("mdd");
    QTest::addColumn<QString>("seed");
    // comment is empty for parallel rows because only the multiregion file names the list.
    QTest::addColumn<QString>("comment");  // how the multiregion file names the list
    QTest::addColumn<QString>("file");
    // csh takes "!" for a history reference, even inside single quotes; sh
    // does not.
    QTest::newRow("multiregion, history sign") << false << "run!1" << "old!1.dat" << "'run\\!1'.list" << "runmdd.sh";
    QTest::newRow("parallel, history sign") << true << "run!1.mdd" << "old!1.dat" << "" << "runmdd.sh";
    // The file column also saves the command file under a non-ASCII name, which must still be
    // found and run.
    QTest::newRow("multiregion, non-ASCII names") << false << QString::fromUtf8("rün€") << QString::fromUtf8("ält€.dat")
                                                  << QString::fromUtf8("'rün€'.list") << QString::fromUtf8("rün€.sh");
    QTest::newRow("parallel, non-ASCII names") << true << QString::fromUtf8("rün€.mdd") << QString::fromUtf8("ält€.dat")
                                               << "" << QString::fromUtf8("rün€.sh");
}

// The names of the fields reach the calculation as they were typed, under
// csh (multiregion) and under sh (parallel).
void CalculationTest::namesReachTheCalculation()
{
    QFETCH(bool, parallel);
    QFETCH(QString, mdd);
    QFETCH(QString, seed);
    QFETCH(QString, comment);
    QFETCH(QString, file);
    WorkDir wd;
    StandIns tools({"quarnel1.2c", "sleep", "mpirun"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    SetMode(f, parallel);
    f.lineEdit7->setText(mdd);
    f.lineEdit24->setText(seed);
    f.lineEdit27->setText(file);
    f.CreateMDDScript();
    QVERIFY(rec.boxes.isEmpty());
    // The command file must exist under the typed name and be executable before it is run.
    QVERIFY(QFileInfo(wd.path(file)).isExecutable());
    if (parallel) {
        QCOMPARE(RunCommandFile(file, {}), QByteArray("mpirun ran\n"));
        QCOMPARE(tools.calls(), QStringList{"mpirun [-np] [32] [quarnelP_QZV] [" + mdd + "] [100] [300] [0.01] [" +
                                            seed + "] [150] in " + Here()});
        // Parallel rows end here, since only the multiregion file needs regions and a list.
        return;
    }
    MakeRegions(wd, {"r1"});
    wd.write("r.list", "r1\n");
    RunCommandFile(file, {"r.list"});
    QTRY_VERIFY(wd.read("r1/out.log").endsWith("quarnel1.2c ran\n"));
    // The echoed line in out.log shows the seed exactly as typed, including "!" and non-ASCII
    // signs.
    QCOMPARE(QString::fromUtf8(wd.read("r1/out.log")).split('\n')[0],
             "quarnel1.2c r1.mdd 100 0 300 1e-8 0.01 " + seed + " 150");
    QVERIFY(tools.calls().contains("quarnel1.2c [r1.mdd] [100] [0] [300] [1e-8] [0.01] [" + seed + "] [150] in " +
                                   Here("r1")));
    // The list comment has to show the quoted form given in the comment column.
    QVERIFY(QString::fromUtf8(wd.read(file)).contains("# The file name of the list should be " + comment + "\n"));
}

void CalculationTest::controlCharactersAreRefused_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<bool>("parallel");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("label");
    // A pasted line break would end a comment or command line of a script
    // and run the rest as a command of its own.
    const QString pwned = QStringLiteral("mdd_out\ntouch PWNED;'");
    // note has a default, so only the rows that need a distinguishing suffix set it.
    const struct {
        const char* slot;
        bool parallel;
        const char* field;
        QString value;
        const char* label;
        const char* note = "";
    } rows[] = {
        {"convert", false, "lineEdit6", "ft/test_nus1.dat\n", "Output from Previous Step (3D nmrPipe File)"},
        {"convert", false, "lineEdit7", pwned, "MDD Output Directories Core Name"},
        {"convert", false, "lineEdit18", "0.4\t", "Region Width (ppm)"},
        {"convert", false, "lineEdit19", "0.1\r", "Overlap in ppm"},
        {"convert", false, "lineEdit8", "sched\x1b", "Schedule File (optional)"},
        {"convert", true, "lineEdit7", "test.mdd\n", "MDD Output File Name"},
        {"command", false, "lineEdit7", pwned, "MDD Output Directories Core Name"},
        {"command", false, "lineEdit20", "100\ntouch PWNED", "Nr of Cmps"},
        {"command", false, "lineEdit21", "300\r", "Max Iter"},
        {"command", false, "lineEdit22", "1e-8\n", "Eps"},
        {"command", false, "lineEdit23", "0.01\n", "Lambda"},
        {"command", false, "lineEdit24", "709\ntouch PWNED", "Seed"},
        {"command", false, "lineEdit25", "150\x7f", "Memory (Mb)"},
        {"command", false, "lineEdit27", "run\nmdd.sh", "Command File"},
        {"command", true, "lineEdit7", "test.mdd\ntouch PWNED", "MDD Output File Name"},
        {"command", true, "lineEdit26", "32\n", "Nr of Procs"},
        {"reconstruct", true, "lineEdit8_2", "ft/test_nus1.dat\n", "Sparsed NMRPipe File (from Step 4)"},
        {"reconstruct", true, "lineEdit9", "res.dat\t", "Output File from MDD Calculation"},
        {"reconstruct", false, "lineEdit9", "mdd_out.list\n", "File with List of Regions"},
        {"reconstruct", false, "lineEdit10", "final.ft2\ntouch PWNED;'", "Reconstructed Final Spectrum File"},
        // The script editors' plain text turns the Unicode line and
        // paragraph separators into line breaks and the no-break space into
        // a blank; the refusal covers every field as the line break's does.
        {"reconstruct", false, "lineEdit10", QString::fromUtf8("final.ft2\u2029touch PWNED #"),
         "Reconstructed Final Spectrum File", ", paragraph separator"},
        {"reconstruct", true, "lineEdit10", QString::fromUtf8("final\u2028touch PWNED #.ft2"),
         "Reconstructed Final Spectrum File", ", line separator"},
        {"reconstruct", true, "lineEdit10", QString::fromUtf8("my\u00a0final.ft2"), "Reconstructed Final Spectrum File",
         ", no-break space"},
        {"convert", true, "lineEdit6", QString::fromUtf8("ft/test\u00a0nus1.dat"),
         "Output from Previous Step (3D nmrPipe File)", ", no-break space"},
        {"convert", false, "lineEdit7", QString::fromUtf8("mdd\u2028out"), "MDD Output Directories Core Name",
         ", line separator"},
        {"command", true, "lineEdit27", QString::fromUtf8("run\u2029mdd.sh"), "Command File",
         ", paragraph separator"},
        {"command", false, "lineEdit24", QString::fromUtf8("old\u00a0res.dat"), "Seed", ", no-break space"},
    };
    // Row names join slot, mode, field and note, for example "reconstruct, multiregion,
    // lineEdit10, paragraph separator". The note keeps otherwise equal names apart.
    for (const auto& row : rows)
        QTest::addRow("%s, %s, %s%s", row.slot, row.parallel ? "parallel" : "multiregion", row.field, row.note)
            << row.slot << row.parallel << row.field << row.value << row.label;
}

// A field value with a control character is refused before anything runs
// or is written: the slot's box names the field, no tool runs, no file is
// written and no editor or field changes. Running what a save would have
// written runs nothing of the value either.
void CalculationTest::controlCharactersAreRefused()
{
    QFETCH(QString, slot);
    QFETCH(bool, parallel);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, label);
    WorkDir wd;
    StandIns tools({"fennick", "lorrimac", "brantle", "dunsway", "quarnel1.2c", "sleep", "mpirun"});
    Recorder rec;
    rec.answer = RealShell;
    DebugLines debug;
    frmmdd f;
    SetMode(f, parallel);
    // Every field the three slots read is filled with a valid value, so the row's field is the
    // only one at fault.
    f.lineEdit6->setText("ft/test_nus1.dat");
    f.lineEdit8_2->setText("ft/test_nus1.dat");
    f.lineEdit9->setText(parallel ? "res.dat" : "mdd_out.list");
    f.lineEdit10->setText("final.ft2");
    f.textEdit2->setPlainText("kept");
    f.textEdit3->setPlainText("kept");
    // findChild looks the field up by object name, so the field column must match the widget's
    // objectName.
    f.findChild<QLineEdit*>(field)->setText(value);
    // This snapshot is taken after the row's value is set, because the row may itself write
    // lineEdit8_2 or lineEdit9.
    const QString fields[] = {f.lineEdit8_2->text(), f.lineEdit9->text()};

    QString caption;
    if (slot == "convert") {
        f.ConvertMDD();
        caption = "MDD File Generator";
    } else if (slot == "command") {
        f.CreateMDDScript();
        caption = "Could not save file";
    } else {
        f.Reconstruct();
        caption = "Reconstructor";
    }
    // The caption depends on the slot, and the text names the field by its label.
    QCOMPARE(rec.boxes, (QList<Box>{{caption, "The field \"" + label +
                                                  "\" holds a line break, a no-break space or another character that the scripts "
                                                  "cannot carry as typed\n"
                                                  "Nothing was run or written"}}));
    QVERIFY(rec.commands.isEmpty());
    QVERIFY(debug.lines.isEmpty());
    QVERIFY(tools.calls().isEmpty());
    // The work folder must stay empty, including hidden entries.
    QCOMPARE(QDir(wd.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(f.textEdit2->toPlainText(), QStringLiteral("kept"));
    QCOMPARE(f.textEdit3->toPlainText(), QStringLiteral("kept"));
    QCOMPARE(f.lineEdit8_2->text(), fields[0]);
    QCOMPARE(f.lineEdit9->text(), fields[1]);

    // The command file started without its argument, and the indirect
    // script, run nothing of the value.
    f.SaveIndirect();
    // Both files are started whether or not they exist. Output and errors are thrown away, since
    // only the absence of PWNED matters.
    RealShell("./runmdd.sh > /dev/null 2>&1; ./proc_indirect.com > /dev/null 2>&1");
    QVERIFY(!QFileInfo::exists(wd.path("PWNED")));
}

void CalculationTest::multiregionCoreNameIsOneWord_data()
{
    // The multiregion command file names the list and the regions, which
    // carry the core name, without quotes: a name that csh would split or
    // expand there is refused before the conversion runs. A parallel run
    // takes the name as one quoted word.
    QTest::addColumn<bool>("parallel");
    QTest::addColumn<QString>("core");
    QTest::addColumn<bool>("refused");
    // Letters, digits, "-", "_" and "." inside the name pass for multiregion, as do non-ASCII
    // letters.
    QTest::newRow("plain") << false << "mdd_out-2.v1" << false;
    QTest::newRow("non-ASCII") << false << QString::fromUtf8("mdd_äus€") << false;
    QTest::newRow("parallel, blank") << true << "my data" << false;
    // A parallel run accepts blanks, signs and a leading "-" in the same field.
    QTest::newRow("parallel, signs") << true << "a$b*c'd;e" << false;
    // A name that begins with "-" would reach the converter, and the
    // command file's grep and cd, as an option.
    QTest::newRow("parallel, leading -") << true << "-n" << false;
    // All refused rows are multiregion. Each holds one of the signs from the box text, a blank, a
    // quote, or starts with "-".
    const char* const refused[] = {"my data", "it's", "say\"x", "a`id`", "$HOME", "a*", "a?", "a[12]",
                                   "a{1,2}", "~x", "x~", "a!1", "a;b", "a&b", "a|b", "a<b", "a>b", "a(1)", "a)",
                                   "a#b", "a\\b", "-n", "-", "--help"};
    // The core name goes into the row name, so a failing row shows which value was at fault.
    for (const char* core : refused)
        QTest::addRow("refused: %s", core) << false << QString::fromLatin1(core) << true;
}

void CalculationTest::multiregionCoreNameIsOneWord()
{
    QFETCH(bool, parallel);
    QFETCH(QString, core);
    QFETCH(bool, refused);
    WorkDir wd;
    StandIns tools({"fennick", "lorrimac"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    SetMode(f, parallel);
    f.lineEdit6->setText("ft/test_nus1.dat");
    f.lineEdit7->setText(core);
    f.textEdit2->setPlainText("kept");
    // lineEdit9 is prefilled so that a refusal can be seen to leave it unchanged.
    f.lineEdit9->setText("kept");
    f.ConvertMDD();
    if (!refused) {
        QCOMPARE(tools.calls().size(), 1);
        // The accepted name must reach the tool as one bracketed argument.
        QVERIFY(tools.calls()[0].contains(" [" + core + "] "));
        QCOMPARE(rec.boxes.size(), 1);
        QVERIFY(rec.boxes[0].text.startsWith("Conversion appears to have finished"));
        return;
    }
    QCOMPARE(rec.boxes, (QList<Box>{{"MDD File Generator",
                                     "The field \"MDD Output Directories Core Name\" holds a blank, a quote or one "
                                     "of the signs $ * ? [ { ~ ` ! ; & | < > ( ) # \\, or begins with -, which the "
                                     "command file cannot pass on\n"
                                     "Nothing was run or written"}}));
    QVERIFY(rec.commands.isEmpty());
    QVERIFY(tools.calls().isEmpty());
    QCOMPARE(f.textEdit2->toPlainText(), QStringLiteral("kept"));
    QCOMPARE(f.lineEdit9->text(), QStringLiteral("kept"));
}

void CalculationTest::homeFolderIsExpanded()
{
    // A leading "~" or "~name" in a field that names a file means a home
    // folder, as the shell takes it; the tools, the command files and the
    // indirect-dimension script get the file in that folder. A "~" of an
    // unknown user, or inside a name, stays as it was typed.
    const Account me = CurrentAccount();
    // An empty account name would make the ~name form untestable.
    QVERIFY(!me.name.isEmpty());
    WorkDir wd;
    HomeDir home;
    // h is the folder a bare "~" must expand to, while "~name" expands to me.home. The two forms
    // are expected to give different folders.
    const QString h = home.path();
    StandIns tools({"fennick", "lorrimac", "brantle", "dunsway", "quarnel1.2c", "sleep", "mpirun"}, {"nmrPipe"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;

    // Step 5, both modes.
    f.radioButton4_clicked();
    f.lineEdit6->setText("~/ft/nus.dat");
    f.lineEdit7->setText("~/test.mdd");
    f.lineEdit8->setText("~" + me.name + "/sched");
    f.ConvertMDD();
    f.radioButton5_clicked();
    // An unknown user in "~name" leaves the text as typed, so the tool gets
    // "~no_such_user_q7/sched" literally.
    f.lineEdit8->setText("~no_such_user_q7/sched");
    f.ConvertMDD();
    // The multiregion call shows [mdd_out] even though "~/test.mdd" was typed before the switch.
    // lineEdit6 keeps its typed name and is expanded in both calls.
    QCOMPARE(tools.calls(), (QStringList{
                                "fennick [" + h + "/ft/nus.dat] [" + h + "/test.mdd] [0] [" + me.home +
                                    "/sched] in " + Here(),
                                "lorrimac [" + h + "/ft/nus.dat] [mdd_out] [0.4] [0.1] [~no_such_user_q7/sched] in " +
                                    Here(),
                            }));
    tools.clear();

    // Step 6: the command file is written where it is named, and the seed
    // file reaches the calculation.
    f.radioButton4_clicked();
    f.lineEdit7->setText("~/test.mdd");
    f.lineEdit24->setText("~/old.dat");
    f.lineEdit27->setText("~/run.sh");
    f.CreateMDDScript();
    // Only the two conversion boxes exist, so saving the command file in the home folder raised
    // none.
    QCOMPARE(rec.boxes.size(), 2);  // the two conversions
    QVERIFY(QFileInfo(home.path("run.sh")).isExecutable());
    // A folder literally named "~" in the work folder would mean the name was taken as typed.
    QVERIFY(!QFileInfo::exists(wd.path("~")));
    // The command file lies outside the work folder, so it is started by its absolute name.
    QCOMPARE(RunCommandFile(h + "/run.sh", {}), QByteArray("mpirun ran\n"));
    QCOMPARE(tools.calls(), QStringList{"mpirun [-np] [32] [quarnelP_QZV] [" + h + "/test.mdd] [100] [300] [0.01] [" +
                                        h + "/old.dat] [150] in " + Here()});
    tools.clear();
    f.radioButton5_clicked();
    f.lineEdit24->setText("~/old.dat");
    // lineEdit27 is set back so that the multiregion file lands in the work folder, next to r1.
    f.lineEdit27->setText("runmdd.sh");
    f.CreateMDDScript();
    MakeRegions(wd, {"r1"});
    wd.write("r.list", "r1\n");
    RunCommandFile("runmdd.sh", {"r.list"});
    QTRY_VERIFY(wd.read("r1/out.log").endsWith("quarnel1.2c ran\n"));
    QVERIFY(tools.calls().contains("quarnel1.2c [r1.mdd] [100] [0] [300] [1e-8] [0.01] [" + h + "/old.dat] [150] in " +
                                   Here("r1")));
    tools.clear();

    // Steps 7 and 8.
    f.radioButton4_clicked();
    f.lineEdit8_2->setText("~/ft/nus.dat");
    f.lineEdit9->setText("~/res.dat");
    f.lineEdit10->setText("~/final.ft2");
    f.Reconstruct();
    QCOMPARE(tools.calls(), QStringList{"brantle [" + h + "/ft/nus.dat] [" + h + "/res.dat] [" + h +
                                        "/final.ft2] in " + Here()});
    f.SaveIndirect();
    tools.clear();
    f.ProcIndirect();
    // The .ft3 name follows the expanded final name, so the output lands in the home folder.
    QVERIFY(QFileInfo::exists(home.path("final.ft3")));
    QVERIFY(tools.calls().contains("nmrPipe [-in] [" + h + "/final.ft2] [-verb] in " + Here()));
}

// out shows how the .ft3 name is made from the final name. Only the file part counts:
// "final.nus.ft2" gives "final.ft3", "final" gives "final.ft3", and "../spectra.v2/final.ft2"
// keeps the dotted folder.
void CalculationTest::reconstruct_data()
{
    QTest::addColumn<bool>("parallel");
    QTest::addColumn<bool>("varian");
    QTest::addColumn<QString>("final");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("parallel, Bruker") << true << false << "final.ft2" << 0
                                      << "brantle [ft/test_nus1.dat] [res.dat] [final.ft2]" << "final.ft2"
                                      << "final.ft3";
    QTest::newRow("multiregion, Varian") << false << true << "final.ft2" << 0
                                         << "dunsway [ft/test_nus1.dat] [mdd_out.list] [final.ft2]" << "final.ft2"
                                         << "final.ft3";
    QTest::newRow("no dot") << false << false << "final" << 0
                            << "dunsway [ft/test_nus1.dat] [mdd_out.list] [final]" << "final" << "final.ft3";
    QTest::newRow("leading ./") << false << false << "./final.ft2" << 0
                                << "dunsway [ft/test_nus1.dat] [mdd_out.list] [./final.ft2]" << "./final.ft2"
                                << "./final.ft3";
    QTest::newRow("dot in a folder name") << true << true << "../spectra.v2/final.ft2" << 0
                                          << "brantle [ft/test_nus1.dat] [res.dat] [../spectra.v2/final.ft2]"
                                          << "../spectra.v2/final.ft2" << "../spectra.v2/final.ft3";
    QTest::newRow("two dots") << true << false << "final.nus.ft2" << 0
                              << "brantle [ft/test_nus1.dat] [res.dat] [final.nus.ft2]" << "final.nus.ft2"
                              << "final.ft3";
    // Names with non-ASCII signs or blanks appear quoted in the script, so in and out carry the
    // quotes.
    QTest::newRow("non-ASCII name") << false << false << QString::fromUtf8("fïnal€.ft2") << 0
                                    << QString::fromUtf8("dunsway [ft/test_nus1.dat] [mdd_out.list] [fïnal€.ft2]")
                                    << QString::fromUtf8("'fïnal€.ft2'") << QString::fromUtf8("'fïnal€.ft3'");
    QTest::newRow("blank in the name") << true << false << "my final.ft2" << 0
                                       << "brantle [ft/test_nus1.dat] [res.dat] [my final.ft2]"
                                       << "'my final.ft2'" << "'my final.ft3'";
    QTest::newRow("parallel tool fails") << true << false << "final.ft2" << 1
                                         << "brantle [ft/test_nus1.dat] [res.dat] [final.ft2]" << "final.ft2"
                                         << "final.ft3";
    QTest::newRow("multiregion tool fails") << false << true << "final.ft2" << 2
                                            << "dunsway [ft/test_nus1.dat] [mdd_out.list] [final.ft2]"
                                            << "final.ft2" << "final.ft3";
}

void CalculationTest::reconstruct()
{
    QFETCH(bool, parallel);
    QFETCH(bool, varian);
    QFETCH(QString, final);
    QFETCH(int, status);
    QFETCH(QString, call);
    QFETCH(QString, in);
    QFETCH(QString, out);
    WorkDir wd;
    StandIns tools({"brantle", "dunsway"});
    // Only the mode's tool gets the status. brantle serves parallel rows and dunsway multiregion
    // ones.
    tools.setStatus(parallel ? "brantle" : "dunsway", status);
    Recorder rec;
    rec.answer = RealShell;
    DebugLines debug;
    frmmdd f;
    SetMode(f, parallel);
    // The Varian button adds the extra ZTP stage to the template, and the Bruker button leaves it
    // out.
    if (varian)
        f.VarianButtonClicked();
    else
        f.BrukerButtonClicked();
    f.lineEdit8_2->setText("ft/test_nus1.dat");
    f.lineEdit9->setText(parallel ? "res.dat" : "mdd_out.list");
    f.lineEdit10->setText(final);
    // The user's edits are replaced by the new template after reconstruction, whatever the tool's
    // status.
    f.textEdit3->setPlainText("edits of the user");
    f.Reconstruct();

    QCOMPARE(tools.calls(), QStringList{call + " in " + Here()});
    const Box box = {"Reconstructor", status == 0 ? "Program seems to have completed normally\n"
                                                    "Check console window for messages"
                                                  : "Program does NOT seem to have completed normally\n"
                                                    "Check console window for messages"};
    QCOMPARE(rec.boxes, QList<Box>{box});
    // Unlike the conversion, reconstruction writes no debug lines.
    QVERIFY(debug.lines.isEmpty());
    QCOMPARE(f.textEdit3->toPlainText(), Indirect(in, out, varian));
}

void CalculationTest::reconstructWithoutMode()
{
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    f.radioButton4_clicked();
    // As in convertWithoutMode, the parallel click sets the form up, and unchecking leaves no
    // mode.
    f.radioButton4->setChecked(false);
    f.BrukerButtonClicked();
    f.lineEdit10->setText("final.ft2");
    f.Reconstruct();
    QVERIFY(rec.commands.isEmpty());
    QCOMPARE(rec.boxes, (QList<Box>{{"Reconstructor", "Program does NOT seem to have completed normally\n"
                                                      "Check console window for messages"}}));
    // With no mode nothing runs, yet the template is still filled from the final name.
    QCOMPARE(f.textEdit3->toPlainText(), Indirect("final.ft2", "final.ft3", false));
}

void CalculationTest::conversionFeedsReconstruction()
{
    // The conversion fills the reconstruction's input and result fields.
    for (bool parallel : {true, false}) {
        WorkDir wd;
        Recorder rec;
        frmmdd f;
        SetMode(f, parallel);
        f.lineEdit6->setText("ft/test_nus1.dat");
        f.lineEdit10->setText("final.ft2");
        f.ConvertMDD();
        f.Reconstruct();
        // The last command is the reconstruction. Its second argument, res.dat or mdd_out.list,
        // can only have come from the conversion, since lineEdit9 was never set by the test.
        QCOMPARE(rec.commands.last(), parallel ? QByteArray("brantle ft/test_nus1.dat res.dat final.ft2")
                                               : QByteArray("dunsway ft/test_nus1.dat mdd_out.list final.ft2"));
    }
}

void CalculationTest::saveIndirect()
{
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    f.lineEdit10->setText("final.ft2");
    // Reconstruct runs before answer is set to RealShell, so its tool is not run. The lists are
    // cleared so that only the saves are counted.
    f.Reconstruct();
    rec.answer = RealShell;
    rec.commands.clear();
    rec.boxes.clear();
    f.SaveIndirect();
    // The saved file is exactly the editor's template.
    QCOMPARE(QString::fromLatin1(wd.read("proc_indirect.com")), Indirect("final.ft2", "final.ft3", false));
    QVERIFY(QFileInfo(wd.path("proc_indirect.com")).isExecutable());

    // The user's edits are saved; saving again keeps only the second text.
    f.textEdit3->setPlainText("#!/bin/csh\necho mine");
    f.SaveIndirect();
    QCOMPARE(wd.read("proc_indirect.com"), QByteArray("#!/bin/csh\necho mine"));
    QCOMPARE(rec.commands, (QList<QByteArray>{"chmod +x proc_indirect.com", "chmod +x proc_indirect.com"}));
    QVERIFY(rec.boxes.isEmpty());

    // ProcIndirect runs the file as saved, and reports nothing.
    rec.commands.clear();
    f.textEdit3->setPlainText("not saved");
    // The answer gives a failing status of 256 without running anything, and ProcIndirect still
    // shows no box.
    rec.answer = [](const QByteArray&) { return 256; };
    f.ProcIndirect();
    QCOMPARE(rec.commands, QList<QByteArray>{"./proc_indirect.com"});
    QVERIFY(rec.boxes.isEmpty());
    // Running does not save the editor's text, so "not saved" stays in the editor and not in the
    // file.
    QCOMPARE(f.textEdit3->toPlainText(), QStringLiteral("not saved"));

    // A file that cannot be written shows the box and is not made executable.
    QVERIFY(QFile::remove(wd.path("proc_indirect.com")));
    // A folder with the script's name makes the write fail.
    QVERIFY(QDir(wd.dir.path()).mkdir("proc_indirect.com"));
    rec.commands.clear();
    f.SaveIndirect();
    QCOMPARE(rec.boxes, (QList<Box>{{"Could not save file", "proc_indirect.com\nCheck your permissions"}}));
    QVERIFY(rec.commands.isEmpty());
}

void CalculationTest::indirectScriptRunsUnderCsh_data()
{
    QTest::addColumn<QString>("final");
    QTest::addColumn<QString>("output");
    QTest::newRow("blank") << "my final.ft2" << "my final.ft3";
    // csh takes "!" for a history reference, even inside single quotes.
    QTest::newRow("history sign") << "final!1.ft2" << "final!1.ft3";
    QTest::newRow("non-ASCII name") << QString::fromUtf8("fïnal€.ft2") << QString::fromUtf8("fïnal€.ft3");
}

void CalculationTest::indirectScriptRunsUnderCsh()
{
    // The template runs for real: csh hands the final name to nmrPipe as
    // one argument, as it was typed, and writes the .ft3 file it names.
    QFETCH(QString, final);
    QFETCH(QString, output);
    WorkDir wd;
    // nmrPipe is given to StandIns in a separate list from brantle.
    StandIns tools({"brantle"}, {"nmrPipe"});
    Recorder rec;
    rec.answer = RealShell;
    frmmdd f;
    f.radioButton4_clicked();
    f.BrukerButtonClicked();
    f.lineEdit10->setText(final);
    f.Reconstruct();
    // lineEdit8_2 and lineEdit9 are empty here, and the call holds only the final name, so empty
    // fields add no argument.
    QCOMPARE(tools.calls(), QStringList{"brantle [" + final + "] in " + Here()});
    f.SaveIndirect();
    tools.clear();
    f.ProcIndirect();
    // The file named by the redirect holds what the last pipeline stage wrote.
    QCOMPARE(wd.read(output), QByteArray("data\n"));
    QStringList calls = tools.calls();
    // The pipeline stages start together, so their order of recording varies; sorting makes the
    // comparison stable.
    calls.sort();
    const QString in = " in " + Here();
    // Eleven calls are expected. The commented "#|" lines start nothing, and -verb appears only on
    // the first stage and on the last stage's redirect line.
    QCOMPARE(calls, (QStringList{
                        "nmrPipe [-fn] [FT] [-auto]" + in,
                        "nmrPipe [-fn] [FT] [-auto]" + in,
                        "nmrPipe [-fn] [PS] [-p0] [0] [-p1] [0] [-di] [-sw] [-verb]" + in,
                        "nmrPipe [-fn] [PS] [-p0] [0] [-p1] [0] [-di] [-sw]" + in,
                        "nmrPipe [-fn] [SP] [-off] [0.5] [-end] [0.98] [-pow] [2] [-c] [0.5]" + in,
                        "nmrPipe [-fn] [SP] [-off] [0.5] [-end] [0.99] [-pow] [2] [-c] [0.5]" + in,
                        "nmrPipe [-fn] [TP]" + in,
                        "nmrPipe [-fn] [ZF] [-auto]" + in,
                        "nmrPipe [-fn] [ZF] [-auto]" + in,
                        "nmrPipe [-fn] [ZTP]" + in,
                        "nmrPipe [-in] [" + final + "] [-verb]" + in,
                    }));
}

// QTEST_MAIN provides main, creates the application object and runs every slot. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(CalculationTest)
#include "calculation_test.moc"

// Step 1 of the wizard: zero insertion for Bruker and Varian data. The
// zero-insertion tools are stand-in scripts on PATH that record their
// arguments and exit with the status the test asks for; the wizard's shell
// calls run through them. Parameter files are small fixtures written here.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "frmmdd.h"
#include "wizard_testing.h"

namespace {

// ---- Fixtures --------------------------------------------------------------

// A change to the fixture files: replace a text, set a whole file, or
// remove the file.
struct Edit {
    // Name of the fixture file, used as the key into the Files map that WriteFiles edits, and so
    // also the file's path within the work folder.
    QString file;
    QByteArray from;  // text to replace; null: the whole file becomes `to`
    QByteArray to;
    // When set, from and to are ignored and the entry is dropped from the map, so the file is
    // never written at all.
    bool remove = false;
};

// Builds an edit with a non-null from; WriteFiles first checks that this text is present and then
// replaces every occurrence of it, not only the first.
Edit Replace(const char* file, const QByteArray& from, const QByteArray& to)
{
    return {QString::fromLatin1(file), from, to};
}
// A default-constructed QByteArray is null, which tells WriteFiles to set the whole file to `to`.
// An empty `to` such as "" is not null, so it still writes an empty file.
Edit Content(const char* file, const QByteArray& to)
{
    return {QString::fromLatin1(file), QByteArray(), to};
}
// A removing edit; WriteFiles drops the file from the map before anything is written.
Edit Remove(const char* file)
{
    return {QString::fromLatin1(file), QByteArray(), QByteArray(), true};
}

using Files = QMap<QString, QByteArray>;
using Edits = QList<Edit>;
using Lines = QMap<int, QString>;  // line number (from 0) -> expected line

// Takes the fixture map by value and applies the edits in list order, so a later edit sees the
// text left by an earlier one. Only when every edit has been applied are the files written, so a
// failed check writes nothing.
void WriteFiles(const WorkDir& dir, Files files, const Edits& edits)
{
    for (const Edit& e : edits) {
        if (e.remove) {
            files.remove(e.file);
        } else if (e.from.isNull()) {
            files[e.file] = e.to;
        } else {
            // A replaced text missing from the fixture fails the test and returns from WriteFiles
            // before any file exists. This catches a fixture that has drifted away from the edit
            // instead of silently testing the unchanged file.
            QVERIFY2(files.value(e.file).contains(e.from), qPrintable(e.file + ": " + e.from));
            files[e.file].replace(e.from, e.to);
        }
    }
    // Writes each file that is left in the map, in key order; a file removed above is never
    // created in the work folder.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        dir.write(it.key(), it.value());
}

// The expected text: `base` with the listed lines replaced.
QString WithLines(const QString& base, const Lines& changes)
{
    // Splitting on '\n' keeps an empty last element after the final line break, so indices match
    // the line-number enums and join restores the exact text.
    QStringList lines = base.split(QLatin1Char('\n'));
    // Every key must be below the line count of base. For example, kBN = 13 replaces the
    // fourteenth line, the "-xN ... -yN ... -zN" line.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        lines[it.key()] = it.value();
    return lines.join(QLatin1Char('\n'));
}

// Takes the map by value and returns a changed copy. QMap::insert replaces an entry already
// present at that line.
Lines With(Lines lines, int line, const QString& text)
{
    lines.insert(line, text);
    return lines;
}

// A text as its lines, so that a failed comparison names the first line
// that differs; equal lists mean byte-equal texts.
QStringList Split(const QString& text)
{
    // Gives the same split as WithLines, so both sides of a comparison break at the same places.
    return text.split(QLatin1Char('\n'));
}

// A run of n copies of c, used for lines longer than the wizard's read buffers.
QByteArray Repeat(char c, int n)
{
    return QByteArray(n, c);
}

// A Bruker experiment: HNCO-like, 1H direct, 15N in Y, 13C in Z, with an
// echo-antiecho gradient and the sweep widths in acqu2s/acqu3s.
Files BrukerFiles()
{
    // Builds 64 lines. The values vary, but the tests show that only the number of lines matters:
    // 1048576 bytes of ser / 64 FIDs / 8 bytes gives the 2048 points that the tool and the script
    // expect.
    QByteArray vdlist;
    for (int i = 0; i < 64; ++i)
        vdlist += QByteArray::number(i * 3 % 64) + "\n";
    // A 1 MiB all-zero ser file; only its size enters the point count.
    return {
        {"acqu", "##TITLE= Parameter file\n##$TD= 1024\n##END=\n"},
        {"acqus",
         "##TITLE= Parameter file\n"
         "##$BF1= 600.13\n"
         "##$DECIM= 16\n"
         "##$DSPFVS= 20\n"
         "##$GRPDLY= 67.9842376708984\n"
         "##$INF= (0..7)\n"
         "0 100 200 0 0 0 0 0\n"
         "##$SFO1= 600.1324\n"
         "##$SW_h= 8417.50841750842\n"
         "##END=\n"},
        {"acqu2", "##$TD= 128\n"},
        {"acqu2s", "##$SFO1= 60.8184\n##$SW_h= 2000\n"},
        {"acqu3", "##$TD= 64\n"},
        {"acqu3s", "##$SFO1= 150.92\n##$SW_h= 9000\n"},
        {"pulseprogram",
         ";HNCO with echo-antiecho, in0=inf1 in a comment\n"
         "#include <Avance.incl>\n"
         "\"in0=inf2\"\n"
         "  igrad EA\n"},
        {"ser", QByteArray(1048576, '\0')},
        {"vdlist", vdlist},
    };
}

// The script that one click writes into textEdit1 for the unchanged Bruker fixtures. -xN is the
// point count handed to the tool. -xT is acqu's TD halved (1024 to 512). -yN/-zN are the TDs of
// acqu2/acqu3 and -yT/-zT their halves. SW and OBS come from SW_h and SFO1. -yMODE Echo-AntiEcho
// comes from "igrad EA". The labels come from frequency ratios: 600.1324/60.8184 is about 9.87,
// giving N15Y, and 600.1324/150.92 is about 3.98, giving C13Z.
const QString kBrukerScript = QStringLiteral(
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
    "bruk2pipe -in ./ser.sp -bad 0.0 -aswap -DMX -decim 16 -dspfvs 20  -grpdly 67.984238\\\n"
    " -xN       2048  -yN        128  -zN         64  \\\n"
    " -xT        512  -yT         64  -zT         32  \\\n"
    " -xMODE DQD -yMODE Echo-AntiEcho -zMODE States-TPPI-N \\\n"
    " -xSW  8417.508  -ySW  2000.000  -zSW  9000.000  \\\n"
    " -xOBS  600.132  -yOBS   60.818  -zOBS  150.920 \\\n"
    " -xCAR    3.999  -yCAR  127.550  -zCAR  116.589 \\\n"
    " -xLAB      H1X  -yLAB     N15Y  -zLAB     C13Z  \\\n"
    " -ndim        3  -aq2D          States                    \\\n"
    " -out ./data/test%03d.fid -verb -ov\n");

// Line numbers of the Bruker script.
enum { kBruk2pipe = 12, kBN, kBT, kBMode, kBSW, kBOBS, kBCAR, kBLAB };

// A Varian experiment: 13C in Y, 15N in Z, echo-antiecho in the sequence.
Files VarianFiles()
{
    // Each procpar entry is a header line that starts with the name, a value line of a count
    // followed by the value, and a line "0 ". getpar returns the text after the count on the line
    // that follows the header.
    return {
        {"procpar",
         "array 4 2 1 0 0 0 2 1 0 1 64\n"
         "1 \"phase,phase2\"\n"
         "0 \n"
         "dfrq 1 1 1e+09 0 0 2 1 11 1 64\n"
         "1 150.8826\n"
         "0 \n"
         "dfrq2 1 1 1e+09 0 0 2 1 11 1 64\n"
         "1 60.7947\n"
         "0 \n"
         "dg 4 2 1 0 0 0 2 1 0 1 64\n"
         "1 \"1:ACQUISITION:sw:1,np:0;2:13C DIMENSION:sw1:1,ni:0,d2(d2);3:15N DIMENSION:sw2:1,ni2:0,d3(d3);\"\n"
         "0 \n"
         "nimax 1 1 32768 0 1 2 1 9 1 64\n"
         "1 64\n"
         "0 \n"
         "nimax2 1 1 32768 0 1 2 1 9 1 64\n"
         "1 32\n"
         "0 \n"
         "np 7 1 32768 64 0 0 2 1 0 1 64\n"
         "1 2048\n"
         "0 \n"
         "reffrq 1 1 1e+09 0 0 2 1 11 1 64\n"
         "1 599.8870\n"
         "0 \n"
         "seqfil 4 2 1 0 0 0 2 1 0 1 64\n"
         "1 \"hnco_S\"\n"
         "0 \n"
         "sfrq 1 1 1e+09 0 0 2 1 11 1 64\n"
         "1 599.8897\n"
         "0 \n"
         "sw 1 1 1e+09 0 0 2 1 11 1 64\n"
         "1 8000\n"
         "0 \n"
         "sw1 1 1 1e+09 0 0 2 1 11 1 64\n"
         "1 3200\n"
         "0 \n"
         "sw2 1 1 1e+09 0 0 2 1 11 1 64\n"
         "1 1800\n"
         "0 \n"},
        {"hnco_S.c",
         "#include <standard.h>\n"
         "pulsesequence()\n"
         "{\n"
         "   if (phase2 == 2) icosel = -1;\n"
         "   gradpulse(icosel*gzlvl1, gt1);\n"
         "}\n"},
        {"fid", QByteArray(4096, '\0')},
    };
}

// The expected Varian script for the unchanged fixtures. -xN is np and -xT is np halved. -yN/-zN
// are twice nimax/nimax2, with -yT/-zT equal to them. -aqORD 1 comes from the array
// "phase,phase2". -zMODE Echo-AntiEcho comes from icosel in hnco_S.c. The Y/Z frequencies follow
// dg's 13C and 15N entries (dfrq to Y, dfrq2 to Z). The text ends in an extra blank line.
const QString kVarianScript = QStringLiteral(
    "#!/bin/csh\n"
    "\n"
    "\n"
    "# In this step, you have to edit the Varian to nmrPipe conversion script\n"
    "# Make sure that the following values are set properly: \n"
    "# Spectrometer Input should be ./fid.sp\n"
    "# Set the acquisition modes in each indirect dimension according to the experiment\n"
    "# The most common are Echo-Antiecho/Complex for Z diemension and Complex for Y\n"
    "# Any file permission errors in attempting to read the procpar file will\n"
    "# result in 0 or -1 values for other parameters. Double check!\n"
    "# Carrier frequencies may be off. Double check!\n"
    "\n"
    "\n"
    "var2pipe -in ./fid.sp -noaswap -aqORD 1     \\\n"
    " -xN       2048  -yN        128  -zN         64  \\\n"
    " -xT       1024  -yT         64  -zT         32  \\\n"
    " -xMODE Complex  -yMODE Complex  -zMODE Echo-AntiEcho \\\n"
    " -xSW  8000.000  -ySW  3200.000  -zSW  1800.000  \\\n"
    " -xOBS  599.890  -yOBS  150.883  -zOBS   60.795 \\\n"
    " -xCAR    4.501  -yCAR  273.770  -zCAR  142.786 \\\n"
    " -xLAB      H1X  -yLAB     C13Y  -zLAB     N15Z  \\\n"
    " -ndim        3  -aq2D          States                    \\\n"
    " -out ./data/test%03d.fid -verb -ov\n"
    "\n");

// Line numbers of the Varian script.
enum { kVar2pipe = 13, kVN, kVT, kVMode, kVSW, kVOBS, kVCAR, kVLAB };

// ---- What a click leaves behind ----------------------------------------

// Collects the debug lines while it lives.
struct DebugCapture {
    // Static because the handler below is a captureless lambda, which must convert to the plain
    // function pointer QtMessageHandler. It reaches the living instance only through this pointer.
    // Nesting two captures is not supported: the inner destructor clears the pointer, and the
    // outer one then collects nothing more.
    static inline QStringList* sink = nullptr;
    QStringList lines;
    // The handler in force before construction, put back by the destructor.
    QtMessageHandler previous;

    DebugCapture()
    {
        sink = &lines;
        // Only debug messages are kept. Warnings and every other type are dropped, and none reach
        // the previous handler while the capture lives.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtDebugMsg && sink)
                sink->append(text);
        });
    }
    ~DebugCapture()
    {
        qInstallMessageHandler(previous);
        sink = nullptr;
    }
};

// Everything a test checks after one click, copied out so that the Recorder and the capture can
// end before the comparisons.
struct Outcome {
    // The message boxes that the Recorder intercepted, in the order they were shown.
    QList<Box> boxes;
    QStringList debug;
    QByteArray tools;  // what the stand-in tools recorded
    QString script;    // textEdit1
};

// Clicks "Insert zeros" with the shell calls run for real (through the
// stand-in tools) and the boxes recorded.
Outcome Click(frmmdd& form, const WorkDir& dir, int toolStatus = 0)
{
    // Read by the recording script that initTestCase installs. Its arguments are appended to this
    // work folder's tools.log, so a second click in the same folder appends to the same log.
    qputenv("STEP1_TOOL_LOG", dir.path("tools.log").toLocal8Bit());
    // The exit status of every recorded tool. std::system returns a wait status, so 3 shows up in
    // the debug output as sys=768 (3 × 256), and 1 as sys=256.
    qputenv("STEP1_TOOL_STATUS", QByteArray::number(toolStatus));
    Outcome out;
    {
        // The inner block makes the Recorder and the DebugCapture end before the log and the
        // editor are read, which restores the message handler.
        Recorder recorder;
        // Makes the wizard's shell calls really run, so the tools on PATH record their arguments;
        // the wizard gets the status that system returns.
        recorder.answer = [](const QByteArray& command) { return std::system(command.constData()); };
        DebugCapture debug;
        form.pushButton1->click();
        out.boxes = recorder.boxes;
        out.debug = debug.lines;
    }
    // Read after the scope closes; it stays empty when no tool ran.
    out.tools = dir.read("tools.log");
    out.script = form.textEdit1->toPlainText();
    return out;
}

// After one click of "Insert zeros": saves the step-2 script and runs it
// for real, and returns the converter's call as the stand-in recorded it
// (empty when the tool and the converter did not run once each).
QString ConverterCall(frmmdd& form, const WorkDir& dir)
{
    {
        // Uses the same real-shell Recorder as Click, so the saved step-2 script runs its
        // converter through PATH. The tool status set by the last Click still holds.
        Recorder recorder;
        recorder.answer = [](const QByteArray& command) { return std::system(command.constData()); };
        form.SaveBruk2Pipe();
        form.Bruk2Pipe();
    }
    // After the click's tool line and the converter's line, the text "a\nb\n" splits into three
    // elements, the last one empty. So a size of 3 means exactly two recorded calls, and element 1
    // is the converter's.
    const QStringList calls = QString::fromUtf8(dir.read("tools.log")).split('\n');
    return calls.size() == 3 ? calls[1] : QString();
}

// The caption and text that a successful Bruker run shows; the failure box differs only in its
// text.
const Box kSerSucceeded{QStringLiteral("Inserting zeros in SER"),
                        QStringLiteral("Program seems to have completed normally\nCheck the console window for messages")};
const Box kSerFailed{QStringLiteral("Inserting zeros in SER"),
                     QStringLiteral("Program does NOT seem to have completed normally\nCheck the console window for messages")};
// The Varian boxes share the texts of the Bruker ones and differ only in the caption.
const Box kFidSucceeded{QStringLiteral("Inserting zeros in FID"), kSerSucceeded.text};
const Box kFidFailed{QStringLiteral("Inserting zeros in FID"), kSerFailed.text};

// Selects the data source the way its radio button does.
void SelectSource(frmmdd& form, bool varian)
{
    // Calls the radio buttons' slots directly, as a user's click on them would.
    if (varian)
        form.VarianButtonClicked();
    else
        form.BrukerButtonClicked();
}

// ---- A decimal-comma locale --------------------------------------------------

// Compiles the German locale de_DE.UTF-8 into folder with localedef (from
// Debian's "locales", which scripts/install-deps installs). A missing
// localedef fails the test rather than skipping it.
void CompileGermanLocale(const QString& folder)
{
    // Searched on PATH, which initTestCase has already extended with the recording tools' folder.
    const QString localedef = QStandardPaths::findExecutable(QStringLiteral("localedef"));
    // A failure here returns only from this helper, so the caller checks QTest::currentTestFailed
    // before going on.
    QVERIFY2(!localedef.isEmpty(), "localedef not found: install the package \"locales\" (scripts/install-deps)");
    QProcess process;
    // Forwarded channels put localedef's messages on the test's console.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(localedef, {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                              QStringLiteral("UTF-8"), folder + QStringLiteral("/de_DE.UTF-8")});
    // Waits up to 120000 ms, two minutes, for the compilation.
    QVERIFY(process.waitForFinished(120000));
    // A non-zero exit of localedef fails the test just as a missing program does.
    QCOMPARE(process.exitCode(), 0);
}

// While it lives, the process runs under de_DE.UTF-8 from folder, as a
// wizard started with LC_ALL=de_DE.UTF-8 does once QApplication has adopted
// the user's locale.
struct GermanLocale {
    // Copied into a std::string because the pointer that setlocale returns can be overwritten by
    // the next setlocale call.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    // The destructor treats a null value as "was not set" and removes LOCPATH again.
    QByteArray previousPath = qgetenv("LOCPATH");
    // False when glibc could not load the locale; the test checks this before it relies on the
    // decimal comma.
    bool active = false;

    explicit GermanLocale(const QString& folder)
    {
        // LOCPATH must be set before setlocale, because glibc looks up the compiled locale in that
        // folder during the call.
        qputenv("LOCPATH", folder.toLocal8Bit());
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale()
    {
        // Restores the locale first and then LOCPATH, so nothing outlives the scope.
        std::setlocale(LC_ALL, previous.c_str());
        if (previousPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", previousPath);
    }
    // Copying is deleted because two destructors would restore the locale and the environment
    // twice.
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;
};

} // namespace

// Needed so that QTest::addColumn and QFETCH can carry the Edits and Lines types in data rows.
Q_DECLARE_METATYPE(Edits)
Q_DECLARE_METATYPE(Lines)

class Step1Test : public QObject
{
    Q_OBJECT

    QTemporaryDir bin;
    QTemporaryDir locales;  // de_DE.UTF-8, compiled on first use
    // Becomes true only after a successful compilation. A failed compile leaves it false, so the
    // next data row tries again.
    bool localesCompiled = false;

private slots:
    void initTestCase();

    void noDataSource();
    void brukerRun();
    void brukerToolFails();
    void brukerPointCount_data();
    void brukerPointCount();
    void brukerWithoutDelayList_data();
    void brukerWithoutDelayList();
    void brukerParameters_data();
    void brukerParameters();
    void brukerNamesAreQuoted();

    // Calls the wizard's getpar directly on an open file, without any click.
    void getparLookup_data();
    void getparLookup();
    void varianRun();
    void varianToolFails();
    void varianParameters_data();
    void varianParameters();
    void varianTocsyEnding();
    void varianWithoutProcparEnds();

    void numbersUnderADecimalCommaLocale_data();
    void numbersUnderADecimalCommaLocale();

    void controlCharactersAreRefused_data();
    void controlCharactersAreRefused();

    void parameterLabelsAreRefused_data();
    void parameterLabelsAreRefused();
    void namesReachTheToolsAndTheConverter_data();
    void namesReachTheToolsAndTheConverter();

    void homeFolderIsExpanded_data();
    void homeFolderIsExpanded();
};

// Stand-ins for the zero-insertion tools and the converters that the
// step-2 script starts: each records its name and its arguments, one
// bracketed word each, and exits with $STEP1_TOOL_STATUS.
void Step1Test::initTestCase()
{
    // The recording tools are written into this temporary folder, which lasts for the whole test
    // run.
    QVERIFY(bin.isValid());
    const QByteArray script =
        "#!/bin/sh\n"
        "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> \"$STEP1_TOOL_LOG\"\n"
        "exit \"${STEP1_TOOL_STATUS:-0}\"\n";
    // The same recording script under all four names: the two zero-insertion tools and the two
    // converters that the step-2 script starts.
    for (const char* tool : {"tollikan", "mervane_S", "bruk2pipe", "var2pipe"}) {
        QFile file(bin.filePath(QString::fromLatin1(tool)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        // The owner must be able to execute the file, or the shell calls fail before recording
        // anything.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Prepending puts these tools ahead of any installed program of the same name.
    qputenv("PATH", bin.path().toLocal8Bit() + ":" + qgetenv("PATH"));
}

// With neither source chosen, the click shows one box, runs no tool and leaves the editor's text
// as it was.
void Step1Test::noDataSource()
{
    WorkDir dir;
    WriteFiles(dir, BrukerFiles(), {});
    frmmdd form;
    form.radioButton3->setChecked(false);
    form.radioButton4_2->setChecked(false);
    form.textEdit1->setPlainText(QStringLiteral("the user's script"));

    const Outcome out = Click(form, dir);
    QCOMPARE(out.boxes, (QList<Box>{{"Inserting zeros failed", "Please choose the data source:\nBruker or Varian?"}}));
    QCOMPARE(out.tools, QByteArray());
    QCOMPARE(out.script, QStringLiteral("the user's script"));
}

// One click runs the tool once, shows the success box and replaces whatever the editor held with
// the generated script.
void Step1Test::brukerRun()
{
    WorkDir dir;
    WriteFiles(dir, BrukerFiles(), {});
    frmmdd form;
    form.BrukerButtonClicked();
    form.textEdit1->setPlainText(QStringLiteral("an earlier edit"));

    const Outcome out = Click(form, dir);
    // The tool gets the ser file, the delay list, the output name and the point count, each as one
    // argument.
    QCOMPARE(out.tools, QByteArray("tollikan [ser] [vdlist] [ser.sp] [2048]\n"));
    QCOMPARE(out.boxes, QList<Box>{kSerSucceeded});
    // The debug lines come in order: ser size, FID count, point count, system status, the command,
    // and the acquisition-mode and sweep-width flags.
    QCOMPARE(out.debug, (QStringList{"iSERsize=1048576", "iNFIDs=64", "itrueTDx=2048", "sys=0",
                                     "tollikan ser vdlist ser.sp 2048", "EA= 1; SW_INF= 0"}));
    // Comparing line lists rather than strings lets a failure name the first line that differs.
    QCOMPARE(Split(out.script), Split(kBrukerScript));
    // 22 line breaks, which proves the script ends in exactly one line break.
    QCOMPARE(out.script.count(QLatin1Char('\n')), 22);

    // A second click reads everything again and replaces the text.
    dir.write("acqu2", "##$TD= 256\n");
    const Outcome again = Click(form, dir);
    const Lines td256 = {{kBN, " -xN       2048  -yN        256  -zN         64  \\"},
                         {kBT, " -xT        512  -yT        128  -zT         32  \\"}};
    QCOMPARE(Split(again.script), Split(WithLines(kBrukerScript, td256)));
}

void Step1Test::brukerToolFails()
{
    WorkDir dir;
    WriteFiles(dir, BrukerFiles(), {});
    frmmdd form;
    form.BrukerButtonClicked();

    // Exit status 3 gives the failure box and sys=768, but the script is still generated in full.
    const Outcome out = Click(form, dir, 3);
    QCOMPARE(out.tools, QByteArray("tollikan [ser] [vdlist] [ser.sp] [2048]\n"));
    QCOMPARE(out.boxes, QList<Box>{kSerFailed});
    QVERIFY(out.debug.contains(QStringLiteral("sys=768")));
    QCOMPARE(Split(out.script), Split(kBrukerScript));
}

void Step1Test::brukerPointCount_data()
{
    // serSize is the size of the created ser file, with -1 meaning none; points is the expected
    // count as the tool and the script show it.
    QTest::addColumn<qint64>("serSize");
    QTest::addColumn<QByteArray>("vdlist");
    QTest::addColumn<QByteArray>("points");

    QByteArray lines63;
    for (int i = 0; i < 63; ++i)
        lines63 += "1\n";
    // Points = ser size / (8 × FID lines). For example, 1048576 / (8 × 64) = 2048.
    QTest::newRow("64 lines") << qint64(1048576) << lines63 + "1\n" << QByteArray("2048");
    QTest::newRow("last line without break") << qint64(1048576) << lines63 + "1" << QByteArray("2048");
    // A trailing empty line still counts as one of the 64 FID lines.
    QTest::newRow("trailing empty line") << qint64(1048576) << lines63 + "\n" << QByteArray("2048");
    // 1048575 / 512 = 2047.998, and the integer division truncates it to 2047.
    QTest::newRow("truncated toward zero") << qint64(1048575) << lines63 + "1\n" << QByteArray("2047");
    // 8007 / (8 × 1) = 1000.875 gives 1000; a single line without a line break counts as one FID.
    QTest::newRow("one line") << qint64(8 * 1000 + 7) << QByteArray("x") << QByteArray("1000");
    // With no ser file the size is taken as 0, so the point count is 0.
    QTest::newRow("ser missing") << qint64(-1) << lines63 + "1\n" << QByteArray("0");
    // 5 GiB / 512 = 10485760; the size must not be cut to 32 bits.
    QTest::newRow("ser over 4 GiB") << (qint64(5) << 30) << lines63 + "1\n" << QByteArray("10485760");
    // 3 GiB / 8 = 402653184 with one FID, a value above 2^31 bytes.
    QTest::newRow("ser over 2 GiB, one FID") << (qint64(3) << 30) << QByteArray("1\n") << QByteArray("402653184");
}

void Step1Test::brukerPointCount()
{
    QFETCH(qint64, serSize);
    QFETCH(QByteArray, vdlist);
    QFETCH(QByteArray, points);

    WorkDir dir;
    // The fixture ser is removed so that it can be recreated below at the exact size of the row.
    Edits edits = {Content("vdlist", vdlist), Remove("ser")};
    WriteFiles(dir, BrukerFiles(), edits);
    if (serSize >= 0) {
        QFile ser(dir.path("ser"));
        QVERIFY(ser.open(QIODevice::WriteOnly));
        // resize makes a sparse file, so the gigabyte-sized rows take no real disk space.
        QVERIFY(ser.resize(serSize));  // sparse
    }
    frmmdd form;
    form.BrukerButtonClicked();

    const Outcome out = Click(form, dir);
    QCOMPARE(out.tools, "tollikan [ser] [vdlist] [ser.sp] [" + points + "]\n");
    // A missing ser is logged as size 0, hence the max with 0.
    QCOMPARE(out.debug.value(0), QStringLiteral("iSERsize=%1").arg(std::max<qint64>(serSize, 0)));
    QCOMPARE(out.debug.value(2), QStringLiteral("itrueTDx=") + QString::fromLatin1(points));
    // %10s right-aligns the count in ten columns, as the script's -xN field does.
    const QString xN = QString::asprintf(" -xN %10s  -yN        128  -zN         64  \\", points.constData());
    QCOMPARE(Split(out.script), Split(WithLines(kBrukerScript, {{kBN, xN}})));
}

void Step1Test::brukerWithoutDelayList_data()
{
    QTest::addColumn<Edits>("edits");
    // A missing list and an empty list give the same outcome: 0 FIDs.
    QTest::newRow("missing") << Edits{Remove("vdlist")};
    QTest::newRow("empty") << Edits{Content("vdlist", "")};
}

// Without a FID count the point count cannot be computed: the failure box,
// no tool, and a script whose -xN the user sees as 0.
void Step1Test::brukerWithoutDelayList()
{
    QFETCH(Edits, edits);
    WorkDir dir;
    WriteFiles(dir, BrukerFiles(), edits);
    frmmdd form;
    form.BrukerButtonClicked();

    const Outcome out = Click(form, dir);
    QCOMPARE(out.tools, QByteArray());
    QCOMPARE(out.boxes, QList<Box>{kSerFailed});
    // The first two debug lines still report the ser size and a FID count of 0.
    QCOMPARE(out.debug.mid(0, 2), (QStringList{"iSERsize=1048576", "iNFIDs=0"}));
    QCOMPARE(out.debug.value(2),
             QStringLiteral("Cannot count the FIDs: the variable delay list vdlist is missing or empty"));
    // After the message, the step still reads the parameters and logs the mode line.
    QCOMPARE(out.debug.value(3), QStringLiteral("EA= 1; SW_INF= 0"));
    // With no FID count the point count stays 0, and the script is written with that 0.
    const QString xN = QStringLiteral(" -xN          0  -yN        128  -zN         64  \\");
    QCOMPARE(Split(out.script), Split(WithLines(kBrukerScript, {{kBN, xN}})));
}

void Step1Test::brukerParameters_data()
{
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<Lines>("lines");

    // Any DSPFVS other than the fixture's 20 (the rows use 10, 12 and 21) switches -aswap to
    // -noaswap.
    const auto swap = [](const char* dspfvs) {
        return QStringLiteral("bruk2pipe -in ./ser.sp -bad 0.0 -noaswap -DMX -decim 16 -dspfvs %1  -grpdly 67.984238\\")
            .arg(QLatin1String(dspfvs));
    };
    for (const char* dspfvs : {"10", "12", "21"}) {
        QTest::addRow("DSPFVS %s", dspfvs) << Edits{Replace("acqus", "##$DSPFVS= 20", QByteArray("##$DSPFVS= ") + dspfvs)}
                                           << Lines{{kBruk2pipe, swap(dspfvs)}};
    }
    // Without acqus, decim, dspfvs and grpdly read as 0, and the direct SW and OBS become 0. All
    // carriers become 0, and with no frequency to form a ratio, Y and Z get bare labels.
    QTest::newRow("acqus missing")
        << Edits{Remove("acqus")}
        << Lines{{kBruk2pipe, "bruk2pipe -in ./ser.sp -bad 0.0 -noaswap -DMX -decim 0 -dspfvs 0  -grpdly 0.000000\\"},
                 {kBSW, " -xSW     0.000  -ySW  2000.000  -zSW  9000.000  \\"},
                 {kBOBS, " -xOBS    0.000  -yOBS   60.818  -zOBS  150.920 \\"},
                 {kBCAR, " -xCAR    0.000  -yCAR    0.000  -zCAR    0.000 \\"},
                 {kBLAB, " -xLAB      H1X  -yLAB        Y  -zLAB        Z  \\"}};

    // TD of the directly detected dimension.
    const QString xT = QStringLiteral(" -xT %1  -yT         64  -zT         32  \\");
    // TD 1025 halved by integer division is still 512, so the script is unchanged.
    QTest::newRow("odd TD") << Edits{Replace("acqu", "1024", "1025")} << Lines{};
    // A second blank after "##$TD=" makes the value read as 0.
    QTest::newRow("TD after two blanks") << Edits{Replace("acqu", "##$TD= ", "##$TD=  ")}
                                         << Lines{{kBT, xT.arg(0, 10)}};
    // When a key appears twice, the later value is used: TD 2048 gives -xT 1024.
    QTest::newRow("later TD wins") << Edits{Replace("acqu", "##END=\n", "##$TD= 2048\n##END=\n")}
                                   << Lines{{kBT, xT.arg(1024, 10)}};
    // A TD on a last line without a line break is still read.
    QTest::newRow("TD on a last line without break") << Edits{Content("acqu", "##$TD= 1024")} << Lines{};
    QTest::newRow("acqu missing") << Edits{Remove("acqu")} << Lines{{kBT, xT.arg(0, 10)}};
    // A key that stands in the middle of a 5000-character line is not taken. The last "##$DSPFVS="
    // holds only blanks and no number, and as the later key it sets dspfvs to 0, which also gives
    // -noaswap.
    QTest::newRow("key on a line longer than any buffer")
        << Edits{Replace("acqus", "##$DSPFVS= 20\n",
                         "##$DSPFVS= 20\n$$ " + Repeat('x', 5000) + " ##$DSPFVS= 10\n##$DSPFVS=" + Repeat(' ', 3000) + "\n")}
        << Lines{{kBruk2pipe, "bruk2pipe -in ./ser.sp -bad 0.0 -noaswap -DMX -decim 16 -dspfvs 0  -grpdly 67.984238\\"}};

    // The pulse program: echo-antiecho and sweep widths from INF.
    const QString statesTppi = QStringLiteral(" -xMODE DQD -yMODE   States-TPPI -zMODE States-TPPI-N \\");
    // With in0=inf1, the Y and Z sweep widths come from the INF values instead of acqu2s and
    // acqu3s.
    const QString swFromInf = QStringLiteral(" -xSW  8417.508  -ySW  5000.000  -zSW 10000.000  \\");
    // Only "igrad EA" selects echo-antiecho; without it Y falls back to States-TPPI.
    QTest::newRow("no gradient") << Edits{Replace("pulseprogram", "  igrad EA\n", "  igrad other\n")}
                                 << Lines{{kBMode, statesTppi}};
    // A ';' line is a comment, so its gradient is ignored. The fixture's ';HNCO ... in0=inf1' line
    // is likewise ignored, which is why the base script uses acqu2s for SW.
    QTest::newRow("gradient in a comment") << Edits{Replace("pulseprogram", "  igrad EA\n", ";  igrad EA\n")}
                                           << Lines{{kBMode, statesTppi}};
    QTest::newRow("pulseprogram missing") << Edits{Remove("pulseprogram")} << Lines{{kBMode, statesTppi}};
    // In contrast to the comment line, a quoted in0=inf1 after a blank counts.
    QTest::newRow("in0=inf1 after a blank")
        << Edits{Replace("pulseprogram", "\"in0=inf2\"", " \"in0=inf1\"")} << Lines{{kBSW, swFromInf}};
    QTest::newRow("in0=inf1 and igrad EA on one line")
        << Edits{Replace("pulseprogram", "  igrad EA\n", "  in0=inf1 igrad EA\n")}
        << Lines{{kBMode, statesTppi}, {kBSW, swFromInf}};
    // Once in0=inf1 holds, the line after "##$INF=" is read as INF's values even when it is a key
    // line. Its "##$DSPFVS= 10" therefore leaves dspfvs at 20, while the SW values become inf and
    // 100000.
    QTest::newRow("INF value line consumed")
        << Edits{Replace("pulseprogram", "\"in0=inf2\"", "in0=inf1"),
                 Replace("acqus", "0 100 200 0 0 0 0 0\n", "##$DSPFVS= 10\n")}
        << Lines{{kBSW, " -xSW  8417.508  -ySW       inf  -zSW 100000.000  \\"}};
    // Without in0=inf1 the same line is read as a key, so dspfvs becomes 10.
    QTest::newRow("INF ignored without in0=inf1")
        << Edits{Replace("acqus", "0 100 200 0 0 0 0 0\n", "##$DSPFVS= 10\n")}
        << Lines{{kBruk2pipe, swap("10")}};
    // An INF line with only two values leaves -ySW as inf.
    QTest::newRow("INF value line too short")
        << Edits{Replace("pulseprogram", "\"in0=inf2\"", "in0=inf1"), Replace("acqus", "0 100 200 0 0 0 0 0", "0 100")}
        << Lines{{kBSW, " -xSW  8417.508  -ySW       inf  -zSW 10000.000  \\"}};
    // With no line after "##$INF=", both SW values become inf.
    QTest::newRow("INF on the last line")
        << Edits{Replace("pulseprogram", "\"in0=inf2\"", "in0=inf1"), Replace("acqus", "##END=\n", "##$INF= (0..7)")}
        << Lines{{kBSW, " -xSW  8417.508  -ySW       inf  -zSW       inf  \\"}};

    // The nucleus rule at its thresholds: 9 gives 13C, 3 gives 1H, 0.9 the bare label.
    const Edits at900 = {Replace("acqus", "##$BF1= 600.13", "##$BF1= 900"),
                         Replace("acqus", "##$SFO1= 600.1324", "##$SFO1= 900")};
    // With BF1 and SFO1 set to 900: 900/100 = 9 gives C13Y, and 900/300 = 3 gives H1Z.
    QTest::newRow("ratios 9 and 3")
        << (at900 + Edits{Replace("acqu2s", "60.8184", "100"), Replace("acqu3s", "150.92", "300")})
        << Lines{{kBOBS, " -xOBS  900.000  -yOBS  100.000  -zOBS  300.000 \\"},
                 {kBCAR, " -xCAR    0.000  -yCAR -558117.642  -zCAR    0.000 \\"},
                 {kBLAB, " -xLAB      H1X  -yLAB     C13Y  -zLAB      H1Z  \\"}};
    // 900/1000 = 0.9 gives the bare Y label, and 900/90 = 10 gives N15Z.
    QTest::newRow("ratios 0.9 and 10")
        << (at900 + Edits{Replace("acqu2s", "60.8184", "1000"), Replace("acqu3s", "150.92", "90")})
        << Lines{{kBOBS, " -xOBS  900.000  -yOBS 1000.000  -zOBS   90.000 \\"},
                 {kBCAR, " -xCAR    0.000  -yCAR    0.000  -zCAR -13116.842 \\"},
                 {kBLAB, " -xLAB      H1X  -yLAB        Y  -zLAB     N15Z  \\"}};
    // A second SFO1 in acqu2s replaces the first, so Y takes 150.92 and with it the C13 label and
    // carrier.
    QTest::newRow("last SFO1 wins") << Edits{Replace("acqu2s", "##$SW_h", "##$SFO1= 150.92\n##$SW_h")}
                                    << Lines{{kBOBS, " -xOBS  600.132  -yOBS  150.920  -zOBS  150.920 \\"},
                                             {kBCAR, " -xCAR    3.999  -yCAR  116.589  -zCAR  116.589 \\"},
                                             {kBLAB, " -xLAB      H1X  -yLAB     C13Y  -zLAB     C13Z  \\"}};
    // Without acqu3s, -zLAB is left entirely blank, unlike a missing acqus, which leaves the bare
    // "Z".
    QTest::newRow("acqu3s missing") << Edits{Remove("acqu3s")}
                                    << Lines{{kBSW, " -xSW  8417.508  -ySW  2000.000  -zSW     0.000  \\"},
                                             {kBOBS, " -xOBS  600.132  -yOBS   60.818  -zOBS    0.000 \\"},
                                             {kBCAR, " -xCAR    3.999  -yCAR  127.550  -zCAR    0.000 \\"},
                                             {kBLAB, " -xLAB      H1X  -yLAB     N15Y  -zLAB           \\"}};
    // Without acqu3, -zN and -zT become 0 while the rest of the script is unchanged.
    QTest::newRow("acqu3 missing") << Edits{Remove("acqu3")}
                                   << Lines{{kBN, " -xN       2048  -yN        128  -zN          0  \\"},
                                            {kBT, " -xT        512  -yT         64  -zT          0  \\"}};
}

// Each row's expected script is the base script with the row's lines replaced; an empty Lines
// means the edit changes nothing.
void Step1Test::brukerParameters()
{
    QFETCH(Edits, edits);
    QFETCH(Lines, lines);
    WorkDir dir;
    WriteFiles(dir, BrukerFiles(), edits);
    frmmdd form;
    form.BrukerButtonClicked();

    const Outcome out = Click(form, dir);
    QCOMPARE(Split(out.script), Split(WithLines(kBrukerScript, lines)));
}

// Field texts reach the tool as single words and the script names its
// input as one word.
void Step1Test::brukerNamesAreQuoted()
{
    // Field texts with a blank, a ';' and a quote must reach the tool intact.
    WorkDir dir;
    Files files = BrukerFiles();
    files["my ser"] = files.take("ser");
    files["list;x"] = files.take("vdlist");
    WriteFiles(dir, files, {});
    frmmdd form;
    form.BrukerButtonClicked();
    form.leInputSer->setText(QStringLiteral("my ser"));
    form.leVDlist->setText(QStringLiteral("list;x"));
    form.leOutSer->setText(QStringLiteral("it's.sp"));

    const Outcome out = Click(form, dir);
    // The brackets show that each name arrived as exactly one argument.
    QCOMPARE(out.tools, QByteArray("tollikan [my ser] [list;x] [it's.sp] [2048]\n"));
    // The debug copy of the command shows the shell quoting: each name in single quotes, with an
    // embedded quote written as '\''.
    QCOMPARE(out.debug.value(4), QStringLiteral("tollikan 'my ser' 'list;x' 'it'\\''s.sp' 2048"));
    const Lines quoted = {
        {5, "# Spectrometer Input should be './it'\\''s.sp'"},
        {kBruk2pipe, "bruk2pipe -in './it'\\''s.sp' -bad 0.0 -aswap -DMX -decim 16 -dspfvs 20  -grpdly 67.984238\\"}};
    QCOMPARE(Split(out.script), Split(WithLines(kBrukerScript, quoted)));
}

void Step1Test::getparLookup_data()
{
    QTest::addColumn<QByteArray>("procpar");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("value");

    // The value is the rest of the line after the count and one blank, with its line break kept.
    QTest::newRow("number keeps its line break") << QByteArray("np 7 1\n1 1024\n0 \n") << QByteArray("np") << "1024\n";
    QTest::newRow("string keeps its quotes") << QByteArray("seqfil 4\n1 \"hnco_S\"\n0 \n") << QByteArray("seqfil")
                                             << "\"hnco_S\"\n";
    // Only the first matching entry counts; the later np 4096 is ignored.
    QTest::newRow("first occurrence") << QByteArray("np 1\n1 2048\n0 \nnp 1\n1 4096\n") << QByteArray("np") << "2048\n";
    // The key must be the whole first word of a line, leading blanks allowed. "np2" and "x np" do
    // not match, while "  np" does.
    QTest::newRow("whole first word") << QByteArray("np2 1\n1 5\nx np\n1 6\n  np 1\n1 7\n") << QByteArray("np") << "7\n";
    QTest::newRow("prefix is no match") << QByteArray("np 1\n1 5\n") << QByteArray("n") << "";
    QTest::newRow("absent") << QByteArray("np 1\n1 5\n") << QByteArray("sw") << "";
    QTest::newRow("empty file") << QByteArray("") << QByteArray("np") << "";
    // A key on the last line has no value line, which gives an empty result.
    QTest::newRow("key on the last line") << QByteArray("sw 1\n1 8000\nnp 1 2 3") << QByteArray("np") << "";
    QTest::newRow("value without line break") << QByteArray("np 1\n1 2048") << QByteArray("np") << "2048";
    QTest::newRow("value line with only the count") << QByteArray("np 1\n1") << QByteArray("np") << "";
    // An empty value line gives an empty result; the lookup does not go on to a later np.
    QTest::newRow("empty value line") << QByteArray("np 1\n\nnp 1\n1 3\n") << QByteArray("np") << "";
    QTest::newRow("key after a long line")
        << QByteArray(Repeat('b', 3000) + "\nnp 1\n1 5\n") << QByteArray("np") << "5\n";
    // Lines are read in chunks of at most 1023 characters, so the text that follows 1023 'a's
    // starts a new "line" and its np is found.
    QTest::newRow("piece of a long line is a line")
        << QByteArray(Repeat('a', 1023) + "np 1\n1 99\n") << QByteArray("np") << "99\n";
    // The value line is cut after 1023 characters: dropping the count and the blank ("1 ") leaves
    // the quote and 1020 'x's.
    QTest::newRow("long value cut after 1023 characters")
        << QByteArray("dg 1\n1 \"" + Repeat('x', 2000) + "\"\n") << QByteArray("dg")
        << QString("\"" + QString(1020, QLatin1Char('x')));
}

void Step1Test::getparLookup()
{
    QFETCH(QByteArray, procpar);
    QFETCH(QByteArray, key);
    QFETCH(QString, value);

    WorkDir dir;
    dir.write("procpar", procpar);
    // Opened by its relative name, from the working directory that the wizard reads procpar from.
    FILE* fp = std::fopen("procpar", "r");
    QVERIFY(fp);
    frmmdd form;
    // Moving the file position first shows that getpar rewinds before searching; the second call
    // shows that its own ending position does not matter either.
    std::fgetc(fp);  // the lookup rewinds first
    QCOMPARE(form.getpar(key.constData(), fp), value);
    QCOMPARE(form.getpar(key.constData(), fp), value);
    std::fclose(fp);
}

void Step1Test::varianRun()
{
    WorkDir dir;
    WriteFiles(dir, VarianFiles(), {});
    frmmdd form;
    form.VarianButtonClicked();
    form.textEdit1->setPlainText(QStringLiteral("an earlier edit"));

    // The Varian click runs mervane_S with the fid, the procpar file and the output name, without
    // a point count.
    const Outcome out = Click(form, dir);
    QCOMPARE(out.tools, QByteArray("mervane_S [fid] [procpar] [fid.sp]\n"));
    QCOMPARE(out.boxes, QList<Box>{kFidSucceeded});
    // The third debug line is np as getpar returns it, with its line break.
    QCOMPARE(out.debug, (QStringList{"sys=0", "mervane_S fid procpar fid.sp", "2048\n"}));
    QCOMPARE(Split(out.script), Split(kVarianScript));
    // 24 line breaks, because the Varian script ends in an extra empty line.
    QCOMPARE(out.script.count(QLatin1Char('\n')), 24);
}

void Step1Test::varianToolFails()
{
    WorkDir dir;
    WriteFiles(dir, VarianFiles(), {});
    frmmdd form;
    form.VarianButtonClicked();
    // The field names another parameter file; it goes to the tool only.
    form.leVDlist->setText(QStringLiteral("other/procpar"));
    QDir().mkdir(dir.path("other"));
    dir.write("other/procpar", "np 1\n1 4096\n");

    // Exit status 1 is reported as sys=256, together with the failure box.
    const Outcome out = Click(form, dir, 1);
    QCOMPARE(out.tools, QByteArray("mervane_S [fid] [other/procpar] [fid.sp]\n"));
    QCOMPARE(out.boxes, QList<Box>{kFidFailed});
    QCOMPARE(out.debug.value(0), QStringLiteral("sys=256"));
    QCOMPARE(Split(out.script), Split(kVarianScript));
}

void Step1Test::varianParameters_data()
{
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<Lines>("lines");

    // aqORD is 0 when phase2 comes first in "array", 1 when phase does, and -1 when there is only
    // one phase or no array entry at all.
    const QString aqORD = QStringLiteral("var2pipe -in ./fid.sp -noaswap -aqORD %1     \\");
    QTest::newRow("phase2,phase") << Edits{Replace("procpar", "\"phase,phase2\"", "\"phase2,phase\"")}
                                  << Lines{{kVar2pipe, aqORD.arg(0)}};
    QTest::newRow("blanks in the array") << Edits{Replace("procpar", "\"phase,phase2\"", "\"phase2, phase\"")}
                                         << Lines{{kVar2pipe, aqORD.arg(0)}};
    QTest::newRow("one phase") << Edits{Replace("procpar", "\"phase,phase2\"", "\"phase\"")}
                               << Lines{{kVar2pipe, aqORD.arg(-1)}};
    QTest::newRow("array absent") << Edits{Replace("procpar", "array 4", "arrays 4")}
                                  << Lines{{kVar2pipe, aqORD.arg(-1)}};

    // np 2049 becomes -xN 2049, and its integer half 1024 becomes -xT.
    QTest::newRow("odd np") << Edits{Replace("procpar", "1 2048\n", "1 2049\n")}
                            << Lines{{kVN, " -xN       2049  -yN        128  -zN         64  \\"},
                                     {kVT, " -xT       1024  -yT         64  -zT         32  \\"}};
    // The added np 4096 lies after the original entry, so the first np (2048) still wins.
    QTest::newRow("first np wins") << Edits{Replace("procpar", "sw 1 1", "np 1\n1 4096\nsw 1 1")} << Lines{};
    // A value that is not a number gives 0 for both -xN and -xT.
    QTest::newRow("np not a number") << Edits{Replace("procpar", "1 2048\n", "1 20x48\n")}
                                     << Lines{{kVN, " -xN          0  -yN        128  -zN         64  \\"},
                                              {kVT, " -xT          0  -yT         64  -zT         32  \\"}};

    // Nuclei of Y and Z from "dg".
    const QByteArray dg = "\"1:ACQUISITION:sw:1,np:0;2:13C DIMENSION:sw1:1,ni:0,d2(d2);3:15N DIMENSION:sw2:1,ni2:0,d3(d3);\"";
    // With dg naming 15N in Y, dfrq2 and its carrier move to Y and dfrq to Z.
    QTest::newRow("15N in Y, 13C in Z")
        << Edits{Replace("procpar", dg, "\"2:15N DIMENSION:d2(d2);3:13C DIMENSION:d3(d3)\"")}
        << Lines{{kVOBS, " -xOBS  599.890  -yOBS   60.795  -zOBS  150.883 \\"},
                 {kVCAR, " -xCAR    4.501  -yCAR  142.786  -zCAR  273.770 \\"},
                 {kVLAB, " -xLAB      H1X  -yLAB     N15Y  -zLAB     C13Z  \\"}};
    QTest::newRow("both 13C") << Edits{Replace("procpar", "3:15N DIMENSION", "3:13C DIMENSION")}
                              << Lines{{kVOBS, " -xOBS  599.890  -yOBS  150.883  -zOBS  150.883 \\"},
                                       {kVCAR, " -xCAR    4.501  -yCAR  273.770  -zCAR  273.770 \\"},
                                       {kVLAB, " -xLAB      H1X  -yLAB     C13Y  -zLAB     C13Z  \\"}};
    // 1H in Y takes sfrq and the direct carrier.
    QTest::newRow("1H in Y") << Edits{Replace("procpar", "2:13C DIMENSION", "2:1H DIMENSION")}
                             << Lines{{kVOBS, " -xOBS  599.890  -yOBS  599.890  -zOBS   60.795 \\"},
                                      {kVCAR, " -xCAR    4.501  -yCAR    4.501  -zCAR  142.786 \\"},
                                      {kVLAB, " -xLAB      H1X  -yLAB      H1Y  -zLAB     N15Z  \\"}};
    // A Y nucleus that cannot be matched gets 0 for both its OBS and its CAR.
    const Lines yUnknown = {{kVOBS, " -xOBS  599.890  -yOBS    0.000  -zOBS   60.795 \\"},
                            {kVCAR, " -xCAR    4.501  -yCAR    0.000  -zCAR  142.786 \\"}};
    // "2H" is copied as the label even though no frequency goes with it.
    QTest::newRow("2H in Y") << Edits{Replace("procpar", "2:13C DIMENSION", "2:2H DIMENSION")}
                             << With(yUnknown, kVLAB, " -xLAB      H1X  -yLAB       2H  -zLAB     N15Z  \\");
    // Without "DIMENSION" after the nucleus, the Y label is left blank.
    QTest::newRow("entry without DIMENSION")
        << Edits{Replace("procpar", "2:13C DIMENSION", "2:13C DIM")}
        << With(yUnknown, kVLAB, " -xLAB      H1X  -yLAB           -zLAB     N15Z  \\");
    QTest::newRow("d2(d2) at the start of an entry")
        << Edits{Replace("procpar", "2:13C DIMENSION:sw1:1,ni:0,d2(d2)", "d2(d2) 13C DIMENSION")}
        << With(yUnknown, kVLAB, " -xLAB      H1X  -yLAB           -zLAB     N15Z  \\");
    // A label outside ASCII is written in single quotes.
    QTest::newRow("non-ASCII label from the file")
        << Edits{Replace("procpar", "2:13C DIMENSION", "2:13C\xc3\xa9 DIMENSION")}
        << With(yUnknown, kVLAB, QString::fromUtf8(" -xLAB      H1X  -yLAB   '13Cé'  -zLAB     N15Z  \\"));
    // The quotes keep the backticks in the label from running as a command in csh.
    QTest::newRow("label from the file is quoted")
        << Edits{Replace("procpar", "2:13C DIMENSION", "2:`id` DIMENSION")}
        << With(yUnknown, kVLAB, " -xLAB      H1X  -yLAB   '`id`'  -zLAB     N15Z  \\");
    // Only the labels are checked: a line separator in an entry that names
    // no dimension never reaches the script.
    QTest::newRow("line separator outside the labels")
        << Edits{Replace("procpar", "1:ACQUISITION", "1:ACQ\xe2\x80\xa8UISITION")} << Lines{};

    // Echo-antiecho from the sequence source.
    const QString allComplex = QStringLiteral(" -xMODE Complex  -yMODE Complex  -zMODE Complex \\");
    // A gradpulse in the first column does not select echo-antiecho, so Z falls back to Complex.
    QTest::newRow("gradient in the first column")
        << Edits{Replace("hnco_S.c", "   gradpulse(icosel*", "gradpulse(icosel*")} << Lines{{kVMode, allComplex}};
    QTest::newRow("sequence source missing") << Edits{Remove("hnco_S.c")} << Lines{{kVMode, allComplex}};
    // The sequence file named by a non-ASCII seqfil is found under that name, so echo-antiecho
    // still holds.
    QTest::newRow("non-ASCII sequence name")
        << Edits{Replace("procpar", "\"hnco_S\"", "\"hnc\xc3\xb6_S\""),
                 Edit{QString::fromUtf8("hncö_S.c"), QByteArray(), VarianFiles().value("hnco_S.c")}, Remove("hnco_S.c")}
        << Lines{};
    // Blanks around the seqfil name are dropped before the file is looked up.
    QTest::newRow("blanks in seqfil") << Edits{Replace("procpar", "\"hnco_S\"", "\" hnco_S \"")} << Lines{};

    // From an empty procpar every count, width and frequency becomes 0, aqORD becomes -1 and the
    // Y/Z labels stay blank. The direct carrier comes out as -nan, exactly as printed.
    QTest::newRow("empty procpar")
        << Edits{Content("procpar", "")}
        << Lines{{kVar2pipe, aqORD.arg(-1)},
                 {kVN, " -xN          0  -yN          0  -zN          0  \\"},
                 {kVT, " -xT          0  -yT          0  -zT          0  \\"},
                 {kVMode, allComplex},
                 {kVSW, " -xSW     0.000  -ySW     0.000  -zSW     0.000  \\"},
                 {kVOBS, " -xOBS    0.000  -yOBS    0.000  -zOBS    0.000 \\"},
                 {kVCAR, " -xCAR     -nan  -yCAR    0.000  -zCAR    0.000 \\"},
                 {kVLAB, " -xLAB      H1X  -yLAB           -zLAB           \\"}};
}

// As for Bruker: each row is the base Varian script with its listed lines replaced.
void Step1Test::varianParameters()
{
    QFETCH(Edits, edits);
    QFETCH(Lines, lines);
    WorkDir dir;
    WriteFiles(dir, VarianFiles(), edits);
    frmmdd form;
    form.VarianButtonClicked();

    const Outcome out = Click(form, dir);
    QCOMPARE(Split(out.script), Split(WithLines(kVarianScript, lines)));
}

// The HCCH-TOCSY sequence passes the data through two macros and ends in
// pipe2xyz; its gradient does not make Z echo-antiecho.
void Step1Test::varianTocsyEnding()
{
    // The sequence source is renamed to match seqfil. Its icosel gradient is unchanged, yet this
    // sequence still gives Complex in Z.
    WorkDir dir;
    Files files = VarianFiles();
    files["ghcch_tocsy_S.c"] = files.take("hnco_S.c");
    WriteFiles(dir, files, {Replace("procpar", "\"hnco_S\"", "\"ghcch_tocsy_S\"")});
    frmmdd form;
    form.VarianButtonClicked();

    const Outcome out = Click(form, dir);
    QCOMPARE(Split(out.script), Split(QStringLiteral(
                 "#!/bin/csh\n"
                 "\n"
                 "\n"
                 "# In this step, you have to edit the Varian to nmrPipe conversion script\n"
                 "# Make sure that the following values are set properly: \n"
                 "# Spectrometer Input should be ./fid.sp\n"
                 "# Set the acquisition modes in each indirect dimension according to the experiment\n"
                 "# The most common are Echo-Antiecho/Complex for Z diemension and Complex for Y\n"
                 "# Any file permission errors in attempting to read the procpar file will\n"
                 "# result in 0 or -1 values for other parameters. Double check!\n"
                 "# Carrier frequencies may be off. Double check!\n"
                 "\n"
                 "\n"
                 "var2pipe -in ./fid.sp -noaswap -aqORD 1     \\\n"
                 " -xN       2048  -yN        128  -zN         64  \\\n"
                 " -xT       1024  -yT         64  -zT         32  \\\n"
                 " -xMODE Complex  -yMODE Complex  -zMODE Complex \\\n"
                 " -xSW  8000.000  -ySW  3200.000  -zSW  1800.000  \\\n"
                 " -xOBS  599.890  -yOBS  150.883  -zOBS   60.795 \\\n"
                 " -xCAR    4.501  -yCAR  273.770  -zCAR  142.786 \\\n"
                 " -xLAB      H1X  -yLAB     C13Y  -zLAB     N15Z  \\\n"
                 " -ndim        3  -aq2D          States                    \\\n"
                 "| nmrPipe -fn MAC -macro $NMRTXT/var_ranceY.M -noRd -noWr \\\n"
                 "| nmrPipe -fn MAC -macro $NMRTXT/var_ranceZ.M -noRd -noWr \\\n"
                 "| pipe2xyz  -out ./data/test%03d.fid -verb -ov\n"
                 "\n")));
    // 26 line breaks: two macro lines replace the direct -out line.
    QCOMPARE(out.script.count(QLatin1Char('\n')), 26);
}

// Without "procpar" in the working directory the wizard shows the failure
// box and ends with status 2, whatever the form names; no tool runs.
void Step1Test::varianWithoutProcparEnds()
{
    // The form's field names other/procpar, but the wizard's required file is ./procpar, which is
    // removed here.
    WorkDir dir;
    WriteFiles(dir, VarianFiles(), {Remove("procpar")});
    QDir().mkdir(dir.path("other"));
    dir.write("other/procpar", "np 1\n1 4096\n");
    // Set so that any tool the child might start would leave a line in this folder's log.
    qputenv("STEP1_TOOL_LOG", dir.path("tools.log").toLocal8Bit());
    frmmdd form;
    form.VarianButtonClicked();
    form.leVDlist->setText(QStringLiteral("other/procpar"));
    form.textEdit1->setPlainText(QStringLiteral("kept"));

    // Flushing stdio before the fork keeps buffered output from being written twice, once by each
    // process.
    std::fflush(nullptr);
    // A child process is needed because the wizard ends the whole process; the parent only watches
    // its exit status.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The Recorder's results would die with the child, so the box is written to a file that
        // the parent reads.
        SetInformationHandler([&dir](QWidget*, const QString& caption, const QString& text) {
            dir.write("box.txt", (caption + QLatin1Char('|') + text).toLatin1());
        });
        form.InsertZeros();
        // Reached only if InsertZeros returns. _exit skips destructors and exit handlers in the
        // child, and its status 0 then fails the check for 2 below.
        _exit(0);  // not reached when the wizard ends
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    // The wizard must end with status 2.
    QCOMPARE(WEXITSTATUS(status), 2);
    QCOMPARE(dir.read("box.txt"), QByteArray("Inserting zeros for Varian failed|Cannot open file:\nprocpar"));
    // An empty log shows that no tool ran.
    QCOMPARE(dir.read("tools.log"), QByteArray());
}

void Step1Test::numbersUnderADecimalCommaLocale_data()
{
    QTest::addColumn<bool>("varian");
    QTest::newRow("Bruker") << false;
    QTest::newRow("Varian") << true;
}

// Under a locale that writes numbers with a decimal comma, the numbers read
// from the parameter files and those written into the script and onto the
// tool's command line keep their usual form.
void Step1Test::numbersUnderADecimalCommaLocale()
{
    QFETCH(bool, varian);
    // The locale is compiled once, on the first row that needs it.
    if (!localesCompiled) {
        CompileGermanLocale(locales.path());
        // QVERIFY inside the helper returns only from the helper, so the failure is checked here.
        if (QTest::currentTestFailed())
            return;
        localesCompiled = true;
    }
    WorkDir dir;
    WriteFiles(dir, varian ? VarianFiles() : BrukerFiles(), {});
    frmmdd form;
    SelectSource(form, varian);

    Outcome out;
    {
        GermanLocale german(locales.path());
        // Without the locale loaded the test could not show anything, so this check comes first.
        QVERIFY(german.active);
        char number[32];
        // printf of 8000 with three decimals gives "8000,000" only while the German locale is in
        // force.
        std::snprintf(number, sizeof number, "%.3f", 8000.0);
        QCOMPARE(QByteArray(number), QByteArray("8000,000"));  // the locale is in force
        // The click runs inside the locale's scope; the comparisons run after it ends and the
        // previous locale is back.
        out = Click(form, dir);
    }
    if (varian) {
        QCOMPARE(out.tools, QByteArray("mervane_S [fid] [procpar] [fid.sp]\n"));
        QCOMPARE(Split(out.script), Split(kVarianScript));
    } else {
        QCOMPARE(out.tools, QByteArray("tollikan [ser] [vdlist] [ser.sp] [2048]\n"));
        QCOMPARE(Split(out.script), Split(kBrukerScript));
    }
}

void Step1Test::controlCharactersAreRefused_data()
{
    QTest::addColumn<bool>("varian");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("label");
    // A pasted line break would end the script's comment line and run the
    // rest as a command.
    const QString pwned = QStringLiteral("ser.sp\ntouch PWNED;'");
    QTest::newRow("Bruker output, line break") << false << "leOutSer" << pwned << "Output File";
    QTest::newRow("Bruker ser file, carriage return") << false << "leInputSer" << "ser\r" << "Recorded 'ser' File";
    QTest::newRow("Bruker delay list, tab") << false << "leVDlist" << "vd\tlist" << "Variable Delay List";
    QTest::newRow("Varian output, line break") << true << "leOutSer" << pwned << "Output File";
    QTest::newRow("Varian fid file, escape") << true << "leInputSer" << "fid\x1b[2J" << "Recorded 'fid' File";
    QTest::newRow("Varian procpar, delete") << true << "leVDlist" << "procpar\x7f" << "Varian procpar file";
    QTest::newRow("Varian output, next line (C1)") << true << "leOutSer" << QString::fromUtf8("fid.sp\u0085")
                                                   << "Output File";
    // The script editors' plain text turns the Unicode line and paragraph
    // separators (and the frame marks U+FDD0, U+FDD1) into line breaks, and
    // the no-break space into a blank: the saved script would run the rest
    // of the name, or name another file.
    QTest::newRow("Bruker output, line separator")
        << false << "leOutSer" << QString::fromUtf8("ser.sp\u2028touch PWNED #") << "Output File";
    QTest::newRow("Varian output, paragraph separator")
        << true << "leOutSer" << QString::fromUtf8("fid.sp\u2029touch PWNED #") << "Output File";
    QTest::newRow("Bruker output, no-break space")
        << false << "leOutSer" << QString::fromUtf8("ser\u00a0x.sp") << "Output File";
    QTest::newRow("Bruker ser file, line separator")
        << false << "leInputSer" << QString::fromUtf8("ser\u2028x") << "Recorded 'ser' File";
    QTest::newRow("Varian procpar, no-break space")
        << true << "leVDlist" << QString::fromUtf8("proc\u00a0par") << "Varian procpar file";
    QTest::newRow("Bruker delay list, frame mark")
        << false << "leVDlist" << QString::fromUtf8("vd\ufdd0list") << "Variable Delay List";
}

// A field value with a control character is refused before anything runs
// or is written: the failure box names the field, no tool runs, and the
// conversion script is not written, so nothing of the value can run when
// the script is saved and started.
void Step1Test::controlCharactersAreRefused()
{
    QFETCH(bool, varian);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, label);
    WorkDir dir;
    WriteFiles(dir, varian ? VarianFiles() : BrukerFiles(), {});
    frmmdd form;
    SelectSource(form, varian);
    // The column names the line edit by its object name, and the row's value replaces the field's
    // text.
    form.findChild<QLineEdit*>(field)->setText(value);

    const Outcome out = Click(form, dir);
    const QString caption = varian ? QStringLiteral("Inserting zeros in FID") : QStringLiteral("Inserting zeros in SER");
    QCOMPARE(out.boxes, (QList<Box>{{caption, "The field \"" + label +
                                                  "\" holds a line break, a no-break space or another character that the scripts "
                                                  "cannot carry as typed\n"
                                                  "Nothing was run or written"}}));
    // The value is refused before the tool runs, before anything is logged at debug level, and
    // before the editor is filled.
    QCOMPARE(out.tools, QByteArray());
    QCOMPARE(out.debug, QStringList());
    QCOMPARE(out.script, QString());

    // Saving and running the step-2 script runs nothing of the value.
    {
        Recorder recorder;
        recorder.answer = [](const QByteArray& command) { return std::system(command.constData()); };
        // Saving and starting the step-2 script anyway must still run nothing of the value.
        form.SaveBruk2Pipe();
        form.Bruk2Pipe();
    }
    // The PWNED file would only exist if part of a field's text had run as a command.
    QVERIFY(!QFileInfo::exists(dir.path("PWNED")));
}

void Step1Test::parameterLabelsAreRefused_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    // The step-2 editor turns a line separator into a line break inside
    // the quoted -yLAB value, and csh stops at the unmatched quote.
    QTest::newRow("Y label, line separator")
        << QByteArray("2:13C DIMENSION") << QByteArray("2:N15\xe2\x80\xa8touch\tPWNED\t# DIMENSION");
    QTest::newRow("Z label, tab") << QByteArray("3:15N DIMENSION") << QByteArray("3:15N\tx DIMENSION");
    QTest::newRow("Z label, paragraph separator")
        << QByteArray("3:15N DIMENSION") << QByteArray("3:15N\xe2\x80\xa9x DIMENSION");
    QTest::newRow("Y label, no-break space") << QByteArray("2:13C DIMENSION") << QByteArray("2:13C\xc2\xa0x DIMENSION");
    QTest::newRow("Y label, next line (C1)") << QByteArray("2:13C DIMENSION") << QByteArray("2:13C\xc2\x85 DIMENSION");
    // Bytes that are no UTF-8 text would reach the script as other bytes.
    QTest::newRow("Z label, Latin-1 byte") << QByteArray("3:15N DIMENSION") << QByteArray("3:15N\xe9 DIMENSION");
}

// A nucleus label of "dg" that the script cannot carry as the file holds it
// is refused before anything runs: the box names the parameter and the
// file, no tool runs, the conversion script is not written, and saving and
// running the step-2 script runs nothing of the label.
void Step1Test::parameterLabelsAreRefused()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    WorkDir dir;
    WriteFiles(dir, VarianFiles(), {Replace("procpar", from, to)});
    frmmdd form;
    form.VarianButtonClicked();

    // The refusal names the parameter dg and the file procpar instead of a form field.
    const Outcome out = Click(form, dir);
    QCOMPARE(out.boxes, (QList<Box>{{"Inserting zeros in FID",
                                     "The parameter \"dg\" of the file \"procpar\" holds a line break, a no-break "
                                     "space or another character that the scripts cannot carry unchanged\n"
                                     "Nothing was run or written"}}));
    QCOMPARE(out.tools, QByteArray());
    QCOMPARE(out.debug, QStringList());
    QCOMPARE(out.script, QString());
    // An empty converter call means the saved step-2 script started no converter after the refused
    // click.
    QCOMPARE(ConverterCall(form, dir), QString());
    QVERIFY(!QFileInfo::exists(dir.path("PWNED")));
}

void Step1Test::namesReachTheToolsAndTheConverter_data()
{
    QTest::addColumn<bool>("varian");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    // csh takes "!" for a history reference, even inside single quotes.
    QTest::newRow("Bruker, history sign") << false << "ser!1" << "ser!1.sp";
    QTest::newRow("Varian, history sign") << true << "fid!1" << "fid!1.sp";
    // Names in the system's file-name encoding: the size of the ser file is
    // that of the file named, and the tools get the names typed.
    QTest::newRow("Bruker, accented letter") << false << QString::fromUtf8("sér") << QString::fromUtf8("sér.sp");
    QTest::newRow("Bruker, euro sign") << false << QString::fromUtf8("ser€") << QString::fromUtf8("ser€.sp");
    QTest::newRow("Varian, non-ASCII") << true << QString::fromUtf8("fïd€") << QString::fromUtf8("fïd€.sp");
}

// The names of the fields reach the zero-insertion tool as they were typed,
// and the step-2 script, saved and run under csh, hands the output name to
// the converter as it was typed.
void Step1Test::namesReachTheToolsAndTheConverter()
{
    QFETCH(bool, varian);
    QFETCH(QString, input);
    QFETCH(QString, output);
    WorkDir dir;
    Files files = varian ? VarianFiles() : BrukerFiles();
    const QString data = varian ? QStringLiteral("fid") : QStringLiteral("ser");
    // The data file is renamed to the typed name, so the point count (2048) must come from the
    // file actually named.
    files[input] = files.take(data);
    WriteFiles(dir, files, {});
    frmmdd form;
    SelectSource(form, varian);
    form.leInputSer->setText(input);
    form.leOutSer->setText(output);

    const Outcome out = Click(form, dir);
    const QString tool = varian ? "mervane_S [" + input + "] [procpar] [" + output + "]"
                                : "tollikan [" + input + "] [vdlist] [" + output + "] [2048]";
    QCOMPARE(QString::fromUtf8(out.tools), tool + "\n");
    QCOMPARE(out.boxes, QList<Box>{varian ? kFidSucceeded : kSerSucceeded});

    const QString call = ConverterCall(form, dir);
    // The converter must receive the output as one word "./" + output, followed by the usual
    // flags.
    const QString converter = varian ? "var2pipe [-in] [./" + output + "] [-noaswap] [-aqORD] [1] "
                                     : "bruk2pipe [-in] [./" + output + "] [-bad] [0.0] [-aswap] ";
    QVERIFY2(call.startsWith(converter), qPrintable(call));
    // The end of the call shows that the whole command line survived csh.
    QVERIFY2(call.endsWith(" [-out] [./data/test%03d.fid] [-verb] [-ov]"), qPrintable(call));
}

void Step1Test::homeFolderIsExpanded_data()
{
    // @HOME@ stands for HOME, @ME@ and @MINE@ for the login name and home
    // folder of the user running the test.
    QTest::addColumn<bool>("varian");
    QTest::addColumn<QStringList>("fields");  // leInputSer, leVDlist, leOutSer
    QTest::addColumn<QString>("tool");        // the tool's arguments
    QTest::addColumn<QString>("converter");   // the converter's input
    // The recorded data and the delay list are read from the home folder:
    // the point count 2048 needs both.
    QTest::newRow("Bruker, ~/") << false << QStringList{"~/ser", "~/vdlist", "~/ser.sp"}
                                << "tollikan [@HOME@/ser] [@HOME@/vdlist] [@HOME@/ser.sp] [2048]"
                                << "@HOME@/ser.sp";
    QTest::newRow("Varian, ~/") << true << QStringList{"~/fid", "~/procpar", "~/fid.sp"}
                                << "mervane_S [@HOME@/fid] [@HOME@/procpar] [@HOME@/fid.sp]" << "@HOME@/fid.sp";
    // "~" followed by the login name expands to the account's own home folder, not to HOME.
    QTest::newRow("Bruker, ~name")
        << false << QStringList{"ser", "vdlist", "~@ME@/out.sp"}
        << "tollikan [ser] [vdlist] [@MINE@/out.sp] [2048]" << "@MINE@/out.sp";
    // A bare "~" and a bare "~name" expand as well; in the Varian row this applies to the procpar
    // field.
    QTest::newRow("Varian, ~name alone") << true << QStringList{"fid", "~", "~@ME@"}
                                         << "mervane_S [fid] [@HOME@] [@MINE@]" << "@MINE@";
    // An absolute name, typed or from a "~", is the script's input as it
    // stands.
    QTest::newRow("Bruker, absolute name") << false << QStringList{"ser", "vdlist", "@HOME@/abs.sp"}
                                           << "tollikan [ser] [vdlist] [@HOME@/abs.sp] [2048]" << "@HOME@/abs.sp";
    // What the shell leaves as it is stays as it was typed.
    QTest::newRow("Bruker, unknown user, ~ inside")
        << false << QStringList{"ser", "vdlist", "~no_such_user_q7/x.sp"}
        << "tollikan [ser] [vdlist] [~no_such_user_q7/x.sp] [2048]" << "./~no_such_user_q7/x.sp";
    // A "~" that is not at the start of a name is never expanded.
    QTest::newRow("Varian, ~ inside") << true << QStringList{"fid", "pro~/par", "a~/fid.sp"}
                                      << "mervane_S [fid] [pro~/par] [a~/fid.sp]" << "./a~/fid.sp";
}

// A leading "~" or "~name" in a field means a home folder, as the shell
// takes it: the tool gets, and the conversion script names, the file in
// that folder.
void Step1Test::homeFolderIsExpanded()
{
    QFETCH(bool, varian);
    QFETCH(QStringList, fields);
    QFETCH(QString, tool);
    QFETCH(QString, converter);
    // The login name and the home folder of the account that runs the test fill @ME@ and @MINE@.
    const Account me = CurrentAccount();
    QVERIFY(!me.name.isEmpty());
    WorkDir dir;
    // HOME points at this folder, so "~" and "~name" lead to different folders and the rows can
    // tell them apart.
    HomeDir home;
    const auto expand = [&](QString text) {
        return text.replace("@HOME@", home.path()).replace("@MINE@", me.home).replace("@ME@", me.name);
    };
    const Files files = varian ? VarianFiles() : BrukerFiles();
    WriteFiles(dir, files, {});
    // The data files go into the work folder and into HOME, so both relative rows and "~" rows
    // find them.
    for (const char* name : {"ser", "vdlist", "fid", "procpar"})
        if (files.contains(name))
            home.write(name, files[name]);
    frmmdd form;
    SelectSource(form, varian);
    form.leInputSer->setText(expand(fields[0]));
    form.leVDlist->setText(expand(fields[1]));
    form.leOutSer->setText(expand(fields[2]));

    // Both the tool's arguments and the box must match after expansion.
    const Outcome out = Click(form, dir);
    QCOMPARE(QString::fromUtf8(out.tools), expand(tool) + "\n");
    QCOMPARE(out.boxes, QList<Box>{varian ? kFidSucceeded : kSerSucceeded});

    const QString call = ConverterCall(form, dir);
    const QString start = (varian ? "var2pipe [-in] [" : "bruk2pipe [-in] [") + expand(converter) + "] ";
    // Only the start of the converter call is checked: its -in argument.
    QVERIFY2(call.startsWith(start), qPrintable(call));
}

// The generated main runs every private slot of Step1Test in the order of declaration, with
// initTestCase first.
QTEST_MAIN(Step1Test)
#include "step1_test.moc"

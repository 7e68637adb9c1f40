// Step 1: zero insertion for Bruker and Varian data, the acquisition
// parameters read from the experiment's parameter files, and the
// conversion script that the step writes into textEdit1.
#include "frmmdd.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <utility>
#include <vector>

#include "services.h"

namespace {

// The C locale, whose numbers the tools read: a decimal point and no
// grouping.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// printf into a QString in the C locale, whatever locale the user's
// environment gave the application; the result is taken as Latin-1.
__attribute__((format(printf, 1, 2))) QString Format(const char* format, ...)
{
    const locale_t previous = uselocale(CLocale());
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> buffer(length > 0 ? size_t(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    uselocale(previous);
    return QString::fromLatin1(buffer.data(), length > 0 ? length : 0);
}

// A label of the -xLAB line: right-aligned in eight characters, as "%8s"
// does.
QString LabelField(const QString& label)
{
    return label.rightJustified(8, QLatin1Char(' '));
}

// ---- Bruker parameter files ---------------------------------------------

// Reads a text file line by line, whole lines of any length; a last line
// without a line break counts as a line. Line breaks ("\n" or "\r\n") are
// not part of the line.
struct LineReader {
    QFile file;
    bool opened;

    explicit LineReader(const QString& name) : file(name), opened(file.open(QIODevice::ReadOnly)) {}

    bool Next(QByteArray& line)
    {
        if (!opened || file.atEnd())
            return false;
        line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        return true;
    }
};

// The fields of a parameter line: cut at every single blank, nothing
// trimmed, so two blanks in a row delimit an empty field.
QList<QByteArray> Fields(const QByteArray& line)
{
    return line.split(' ');
}

// Field i of a line, empty when the line has fewer fields.
QByteArray Field(const QList<QByteArray>& fields, qsizetype i)
{
    return i < fields.size() ? fields[i] : QByteArray();
}

// Numbers of the parameter files; text that is not a number reads as 0.
int IntValue(const QByteArray& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

double DoubleValue(const QByteArray& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

// The last "##$TD=" value of a parameter file, 0 when the file cannot be
// opened or holds no such line.
int ReadTD(const QString& name)
{
    int td = 0;
    LineReader reader(name);
    QByteArray line;
    while (reader.Next(line)) {
        const QList<QByteArray> fields = Fields(line);
        if (Field(fields, 0) == "##$TD=")
            td = IntValue(Field(fields, 1));
    }
    return td;
}

// The number of lines of a file (a last line without a line break counts),
// or nothing when the file cannot be opened.
std::optional<qint64> CountLines(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 lines = 0;
    char last = '\n';
    char buffer[65536];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (qint64 i = 0; i < n; ++i)
            lines += buffer[i] == '\n';
        last = buffer[n - 1];
    }
    if (last != '\n')
        ++lines;
    return lines;
}

// The frequency ratios of 13C (to DSS) and 15N (to liquid ammonia) to 1H.
constexpr double kRatioC13 = 0.25144953;
constexpr double kRatioN15 = 0.101329118;

// Offset of a carrier frequency from its base frequency in ppm.
double CarrierPpm(double obs, double base)
{
    return (obs - base) * 1000000 / base;
}

// Frequencies of the directly detected dimension that name the nucleus of
// an indirect one.
struct DirectFrequencies {
    double obs = 0;    // fOBSx
    double car = 0;    // fCARx
    double bfC13 = 0;  // fBF_c13
    double bfN15 = 0;  // fBF_n15
};

// Names the nucleus of an indirect Bruker dimension from the ratio of the
// directly detected frequency to its own, and sets its carrier.
void BrukerNucleus(const DirectFrequencies& x, double obs, const char* suffix, QByteArray& name, double& car)
{
    const double r = x.obs / obs;
    if (r > 9) {
        name = QByteArray("N15") + suffix;
        car = CarrierPpm(obs, x.bfN15);
    } else if (r > 3) {
        name = QByteArray("C13") + suffix;
        car = CarrierPpm(obs, x.bfC13);
    } else if (r > 0.9) {
        name = QByteArray("H1") + suffix;
        car = x.car;
    } else {
        name = suffix;
        car = 0;
    }
}

// Reads TD of an indirect dimension's "acqu2"/"acqu3" file and the carrier,
// nucleus and sweep width of its "acqu2s"/"acqu3s" file.
struct IndirectDimension {
    int td = 0;
    double obs = 0;
    double car = 0;
    QByteArray name;
};

void ReadIndirect(const QString& acqu, const QString& acqus, const char* suffix, const DirectFrequencies& x,
                  bool swFromInf, IndirectDimension& dim, double& sw)
{
    dim.td = ReadTD(acqu);
    dim.obs = 0;
    dim.car = 0;
    LineReader reader(acqus);
    QByteArray line;
    while (reader.Next(line)) {
        const QList<QByteArray> fields = Fields(line);
        if (Field(fields, 0) == "##$SFO1=") {
            dim.obs = DoubleValue(Field(fields, 1));
            BrukerNucleus(x, dim.obs, suffix, dim.name, dim.car);
        } else if (Field(fields, 0) == "##$SW_h=" && !swFromInf) {
            sw = DoubleValue(Field(fields, 1));
        }
    }
}

// ---- Varian parameters ----------------------------------------------------

// The first word of a NUL-terminated line: leading white space skipped,
// the word running to the next white space. Returns its start and length.
std::pair<const char*, size_t> FirstWord(const char* line)
{
    const char* start = line;
    while (*start && std::isspace(static_cast<unsigned char>(*start)))
        ++start;
    const char* end = start;
    while (*end && !std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    return {start, size_t(end - start)};
}

// A value of getpar without its double quotes, blanks and line breaks.
QString Bare(QString value)
{
    value.remove(QLatin1Char('"'));
    value.remove(QLatin1Char(' '));
    value.remove(QLatin1Char('\n'));
    return value;
}

int VarianInt(const QString& value)
{
    bool ok = false;
    const int n = value.trimmed().toInt(&ok, 10);
    return ok ? n : 0;
}

double VarianDouble(const QString& value)
{
    bool ok = false;
    const double d = value.trimmed().toDouble(&ok);
    return ok ? d : 0.0;
}

// Frequencies of a Varian experiment that the nucleus of an indirect
// dimension selects from.
struct VarianFrequencies {
    double obsX = 0;   // fOBSx
    double carX = 0;   // fCARx
    double bfC13 = 0;  // fBF_c13
    double bfN15 = 0;  // fBF_n15
    double dfrq = 0;   // first decoupler, 13C
    double dfrq2 = 0;  // second decoupler, 15N
};

// Maps the nucleus read from "dg" for one indirect dimension to its label,
// observe frequency and carrier; other labels stay as read.
void VarianNucleus(const VarianFrequencies& f, const char* suffix, QByteArray& name, double& obs, double& car)
{
    obs = 0;
    car = 0;
    if (name == "1H") {
        name = QByteArray("H1") + suffix;
        obs = f.obsX;
        car = f.carX;
    } else if (name == "13C") {
        name = QByteArray("C13") + suffix;
        obs = f.dfrq;
        car = CarrierPpm(f.dfrq, f.bfC13);
    } else if (name == "15N") {
        name = QByteArray("N15") + suffix;
        obs = f.dfrq2;
        car = CarrierPpm(f.dfrq2, f.bfN15);
    }
}

// Whether any line of the pulse-sequence source holds the echo-antiecho
// gradient after its first character.
bool HasEchoAntiecho(const QString& source)
{
    LineReader reader(source);
    QByteArray line;
    bool found = false;
    while (reader.Next(line))
        found = found || line.indexOf("gradpulse(icosel*", 1) >= 1;
    return found;
}

// The fields of step 1, which reach the tool's command line and the
// conversion script; see RefuseFieldCharacters. Each names a file, in
// which a leading "~" is expanded (ExpandHome) once the check has passed.
bool RefuseStep1Fields(frmmdd* form, const QString& caption)
{
    return RefuseFieldCharacters(form, caption,
                                 {{form->textLabel2, form->leInputSer},
                                  {form->textLabel3, form->leVDlist},
                                  {form->textLabel4, form->leOutSer}});
}

// The input of the conversion script, the output file of the tool: a
// relative name in the working directory, as "./name", an absolute one (as
// a "~" gives) as it stands; one word of the csh script.
QString ScriptInput(const QString& outName)
{
    return CshQuote(outName.startsWith(QLatin1Char('/')) ? outName : QStringLiteral("./") + outName);
}

// The success or failure text of the zero-insertion boxes.
QString ToolOutcome(int status)
{
    return status == 0
               ? QStringLiteral("Program seems to have completed normally\nCheck the console window for messages")
               : QStringLiteral("Program does NOT seem to have completed normally\nCheck the console window for messages");
}

} // namespace

void frmmdd::InsertZeros()
{
    if (radioButton3->isChecked())
        InsertZerosBruker();
    else if (radioButton4_2->isChecked())
        InsertZerosVarian();
    else
        ShowInformation(this, QStringLiteral("Inserting zeros failed"),
                        QStringLiteral("Please choose the data source:\nBruker or Varian?"));
}

void frmmdd::InsertZerosBruker()
{
    if (RefuseStep1Fields(this, QStringLiteral("Inserting zeros in SER")))
        return;
    const QString sInSerName = ExpandHome(leInputSer->text());
    const QString sVDListName = ExpandHome(leVDlist->text());
    const QString sOutSerName = ExpandHome(leOutSer->text());

    const int iTDx = ReadTD(QStringLiteral("acqu"));

    // Points per recorded FID: the ser file holds one FID per line of the
    // delay list, in units of 8 bytes. Sizes over 2 GiB are kept whole.
    const qint64 iSERsize = QFileInfo(sInSerName).size();
    DebugLine(Format("iSERsize=%ld", long(iSERsize)));
    const qint64 iNFIDs = CountLines(sVDListName).value_or(0);
    DebugLine(Format("iNFIDs=%d", int(iNFIDs)));

    qint64 itrueTDx = 0;
    if (iNFIDs == 0) {
        // Without a FID count there is no point count to give the tool.
        DebugLine(QStringLiteral("Cannot count the FIDs: the variable delay list ") +
                  sVDListName + QStringLiteral(" is missing or empty"));
        ShowInformation(this, QStringLiteral("Inserting zeros in SER"), ToolOutcome(-1));
    } else {
        itrueTDx = iSERsize / (8 * iNFIDs);
        DebugLine(Format("itrueTDx=%ld", long(itrueTDx)));
        const QString sNoPts = Format("%ld", long(itrueTDx));

        const QString sCommand =
            CommandLine(QStringLiteral("tollikan"), {sInSerName, sVDListName, sOutSerName, sNoPts});
        const int sys = RunShell(sCommand);
        DebugLine(Format("sys=%d", sys));
        DebugLine(sCommand);
        ShowInformation(this, QStringLiteral("Inserting zeros in SER"), ToolOutcome(sys));
    }

    // Acquisition modes of the pulse program.
    int EA = 0;
    int SW_INF = 0;
    {
        LineReader reader(QStringLiteral("pulseprogram"));
        QByteArray line;
        while (reader.Next(line)) {
            if (line.startsWith(';'))
                continue;
            if (line.contains("in0=inf1"))
                SW_INF = 1;
            else if (line.contains("igrad EA"))
                EA = 1;
        }
    }
    DebugLine(Format("EA= %d; SW_INF= %d", EA, SW_INF));

    // The directly detected dimension.
    const QByteArray xName = "H1X";
    double fBF_h1 = 0;
    double fSWx = 0, fSWy = 0, fSWz = 0;
    double fGRPDLY = 0;
    int iDECIM = 0, iDSPFVS = 0;
    DirectFrequencies x;
    {
        LineReader reader(QStringLiteral("acqus"));
        QByteArray line;
        while (reader.Next(line)) {
            const QList<QByteArray> fields = Fields(line);
            const QByteArray key = Field(fields, 0);
            if (key == "##$BF1=") {
                fBF_h1 = DoubleValue(Field(fields, 1));
                x.bfC13 = fBF_h1 * kRatioC13;
                x.bfN15 = fBF_h1 * kRatioN15;
            } else if (key == "##$SW_h=") {
                fSWx = DoubleValue(Field(fields, 1));
            } else if (key == "##$SFO1=") {
                x.obs = DoubleValue(Field(fields, 1));
                x.car = CarrierPpm(x.obs, fBF_h1);
            } else if (key == "##$DECIM=") {
                iDECIM = IntValue(Field(fields, 1));
            } else if (key == "##$DSPFVS=") {
                iDSPFVS = IntValue(Field(fields, 1));
            } else if (key == "##$GRPDLY=") {
                fGRPDLY = DoubleValue(Field(fields, 1));
            } else if (key == "##$INF=" && SW_INF == 1) {
                // The increments stand on the next line; a missing line
                // reads as empty.
                QByteArray values;
                if (!reader.Next(values))
                    values.clear();
                const QList<QByteArray> inf = Fields(values);
                fSWz = 1000000 / DoubleValue(Field(inf, 1));
                fSWy = 1000000 / DoubleValue(Field(inf, 2));
            }
        }
    }

    IndirectDimension y, z;
    ReadIndirect(QStringLiteral("acqu2"), QStringLiteral("acqu2s"), "Y", x, SW_INF == 1, y, fSWy);
    ReadIndirect(QStringLiteral("acqu3"), QStringLiteral("acqu3s"), "Z", x, SW_INF == 1, z, fSWz);

    const char* sSWAP = iDSPFVS == 20 ? "-aswap" : "-noaswap";
    const QString input = ScriptInput(sOutSerName);

    SetEditorText(textEdit1, QStringLiteral("#!/bin/csh"));
    const QString pieces[] = {
        QStringLiteral("\n\n# In this step, you have to edit the Bruker to nmrPipe conversion script"),
        QStringLiteral("# Make sure that the following values are set properly: "),
        QStringLiteral("# Spectrometer Input should be ") + input,
        QStringLiteral("# Set the acquisition modes in each indirect dimension according to the experiment"),
        QStringLiteral("# The most common are Echo-Antiecho for Y diemension and States-TPPI-N for Z"),
        QStringLiteral("# Any file permission errors in attempting to read acqu* files will"),
        QStringLiteral("# result in 0 or -1 values for other parameters. Double check!"),
        QStringLiteral("\n\nbruk2pipe -in ") + input +
            Format(" -bad 0.0 %s -DMX -decim %d -dspfvs %d  -grpdly %lf\\", sSWAP, iDECIM, iDSPFVS, fGRPDLY),
        Format(" -xN %10ld  -yN %10d  -zN %10d  \\", long(itrueTDx), y.td, z.td),
        Format(" -xT %10d  -yT %10d  -zT %10d  \\", iTDx / 2, y.td / 2, z.td / 2),
        EA == 1 ? QStringLiteral(" -xMODE DQD -yMODE Echo-AntiEcho -zMODE States-TPPI-N \\")
                : QStringLiteral(" -xMODE DQD -yMODE   States-TPPI -zMODE States-TPPI-N \\"),
        Format(" -xSW %9.3f  -ySW %9.3f  -zSW %9.3f  \\", fSWx, fSWy, fSWz),
        Format(" -xOBS %8.3f  -yOBS %8.3f  -zOBS %8.3f \\", x.obs, y.obs, z.obs),
        Format(" -xCAR %8.3f  -yCAR %8.3f  -zCAR %8.3f \\", x.car, y.car, z.car),
        Format(" -xLAB %8s  -yLAB %8s  -zLAB %8s  \\", xName.constData(), y.name.constData(), z.name.constData()),
        QStringLiteral(" -ndim        3  -aq2D          States                    \\"),
        QStringLiteral(" -out ./data/test%03d.fid -verb -ov\n"),
    };
    for (const QString& piece : pieces)
        AppendParagraph(textEdit1, piece);
}

QString frmmdd::getpar(const char* key, FILE* fp)
{
    // Lines are read 1023 characters at a time; each piece of a longer
    // line counts as a line of its own.
    char line[1024];
    std::rewind(fp);
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, fp)) {
        const auto [word, length] = FirstWord(line);
        if (length == 0 || length != keyLength || std::memcmp(word, key, length) != 0)
            continue;
        // The value line: the count, one separator, then the values up to
        // and including the line break.
        char value[1024];
        if (!std::fgets(value, sizeof value, fp))
            return QString();
        const size_t count = FirstWord(value).second;
        const size_t size = std::strlen(value);
        const size_t start = std::min(count + 1, size);
        return QString::fromLatin1(value + start, qsizetype(size - start));
    }
    return QString();
}

void frmmdd::InsertZerosVarian()
{
    if (RefuseStep1Fields(this, QStringLiteral("Inserting zeros in FID")))
        return;
    const QString sInFidName = ExpandHome(leInputSer->text());
    const QString sProcparName = ExpandHome(leVDlist->text());
    const QString sOutFidName = ExpandHome(leOutSer->text());

    FILE* fp = std::fopen("procpar", "r");
    if (!fp) {
        ShowInformation(this, QStringLiteral("Inserting zeros for Varian failed"),
                        QStringLiteral("Cannot open file:\nprocpar"));
        std::exit(2);
    }

    // The nuclei of the indirect dimensions, from the display groups of
    // "dg". Labels other than the three known ones reach the script as the
    // file holds them, so they are checked before anything runs.
    QByteArray yName, zName;
    {
        QString dg = getpar("dg", fp);
        dg.remove(QLatin1Char('"'));
        for (QString entry : dg.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (!entry.contains(QLatin1String("DIMENSION")))
                continue;
            entry.replace(QLatin1Char(':'), QLatin1Char(' '));
            const QList<QByteArray> fields = Fields(entry.toLatin1());
            if (entry.indexOf(QLatin1String("d2(d2)"), 1) >= 1)
                yName = Field(fields, 1);
            else if (entry.indexOf(QLatin1String("d3(d3)"), 1) >= 1)
                zName = Field(fields, 1);
        }
    }
    for (const QByteArray& label : {yName, zName}) {
        if (RefuseParameterValue(this, QStringLiteral("Inserting zeros in FID"), QStringLiteral("dg"),
                                 QStringLiteral("procpar"), label)) {
            std::fclose(fp);
            return;
        }
    }

    const QString sCommand =
        CommandLine(QStringLiteral("mervane_S"), {sInFidName, sProcparName, sOutFidName});
    const int sys = RunShell(sCommand);
    DebugLine(Format("sys=%d", sys));
    DebugLine(sCommand);
    ShowInformation(this, QStringLiteral("Inserting zeros in FID"), ToolOutcome(sys));

    const QString npText = getpar("np", fp);
    DebugLine(npText);
    const int np = VarianInt(npText);
    const int nimax = VarianInt(getpar("nimax", fp));
    const int nimax2 = VarianInt(getpar("nimax2", fp));

    const QString array = Bare(getpar("array", fp));
    const int aqORD = array == QLatin1String("phase2,phase") ? 0 : array == QLatin1String("phase,phase2") ? 1 : -1;

    VarianFrequencies f;
    f.obsX = VarianDouble(getpar("sfrq", fp));
    const double fBF_h1 = VarianDouble(getpar("reffrq", fp));
    f.carX = 1000000 * (f.obsX - fBF_h1) / fBF_h1;
    f.bfC13 = fBF_h1 * kRatioC13;
    f.bfN15 = fBF_h1 * kRatioN15;
    f.dfrq = VarianDouble(getpar("dfrq", fp));
    f.dfrq2 = VarianDouble(getpar("dfrq2", fp));

    const double fSWx = VarianDouble(getpar("sw", fp));
    const double fSWy = VarianDouble(getpar("sw1", fp));
    const double fSWz = VarianDouble(getpar("sw2", fp));

    const QByteArray xName = "H1X";
    double fOBSy, fCARy, fOBSz, fCARz;
    VarianNucleus(f, "Y", yName, fOBSy, fCARy);
    VarianNucleus(f, "Z", zName, fOBSz, fCARz);

    // The source file that procpar names, by the bytes of its name there.
    const QString seqfil = QFile::decodeName(Bare(getpar("seqfil", fp)).toLatin1()) + QStringLiteral(".c");
    const int EA = HasEchoAntiecho(seqfil) ? 1 : 0;
    std::fclose(fp);

    const bool tocsy = seqfil == QLatin1String("ghcch_tocsy_S.c");
    const char* sSWAP = "-noaswap";
    const QString input = ScriptInput(sOutFidName);
    // Labels come from the parameter file: quoted unless plain, and taken
    // in the system's encoding, so that the script carries their bytes
    // (RefuseParameterValue has refused those it would not).
    const QString yLabel = CshQuote(QFile::decodeName(yName));
    const QString zLabel = CshQuote(QFile::decodeName(zName));

    SetEditorText(textEdit1, QStringLiteral("#!/bin/csh"));
    QList<QString> pieces = {
        QStringLiteral("\n\n# In this step, you have to edit the Varian to nmrPipe conversion script"),
        QStringLiteral("# Make sure that the following values are set properly: "),
        QStringLiteral("# Spectrometer Input should be ") + input,
        QStringLiteral("# Set the acquisition modes in each indirect dimension according to the experiment"),
        QStringLiteral("# The most common are Echo-Antiecho/Complex for Z diemension and Complex for Y"),
        QStringLiteral("# Any file permission errors in attempting to read the procpar file will"),
        QStringLiteral("# result in 0 or -1 values for other parameters. Double check!"),
        QStringLiteral("# Carrier frequencies may be off. Double check!"),
        QStringLiteral("\n\nvar2pipe -in ") + input + Format(" %s -aqORD %d     \\", sSWAP, aqORD),
        Format(" -xN %10ld  -yN %10d  -zN %10d  \\", long(np), 2 * nimax, 2 * nimax2),
        Format(" -xT %10d  -yT %10d  -zT %10d  \\", np / 2, nimax, nimax2),
        EA == 1 && !tocsy ? QStringLiteral(" -xMODE Complex  -yMODE Complex  -zMODE Echo-AntiEcho \\")
                          : QStringLiteral(" -xMODE Complex  -yMODE Complex  -zMODE Complex \\"),
        Format(" -xSW %9.3f  -ySW %9.3f  -zSW %9.3f  \\", fSWx, fSWy, fSWz),
        Format(" -xOBS %8.3f  -yOBS %8.3f  -zOBS %8.3f \\", f.obsX, fOBSy, fOBSz),
        Format(" -xCAR %8.3f  -yCAR %8.3f  -zCAR %8.3f \\", f.carX, fCARy, fCARz),
        QStringLiteral(" -xLAB ") + LabelField(QString::fromLatin1(xName)) + QStringLiteral("  -yLAB ") +
            LabelField(yLabel) + QStringLiteral("  -zLAB ") + LabelField(zLabel) + QStringLiteral("  \\"),
        QStringLiteral(" -ndim        3  -aq2D          States                    \\"),
    };
    if (tocsy) {
        pieces << QStringLiteral("| nmrPipe -fn MAC -macro $NMRTXT/var_ranceY.M -noRd -noWr \\")
               << QStringLiteral("| nmrPipe -fn MAC -macro $NMRTXT/var_ranceZ.M -noRd -noWr \\")
               << QStringLiteral("| pipe2xyz  -out ./data/test%03d.fid -verb -ov\n\n");
    } else {
        pieces << QStringLiteral(" -out ./data/test%03d.fid -verb -ov\n\n");
    }
    for (const QString& piece : pieces)
        AppendParagraph(textEdit1, piece);
}

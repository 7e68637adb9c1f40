// Steps 2 to 8: the NMRPipe processing scripts, the mdd conversion, the
// calculation command file, the reconstruction and the indirect dimensions.
//
// The save slots hand their results forward: saving the conversion script
// builds the first-plane script, saving that builds the direct-dimension
// script, and saving that names the input of the mdd conversion. Values
// from fields go onto command lines and into generated command files as
// single shell words (ShellQuote, or CshQuote in csh scripts), a leading
// "~" of a file name expanded first (ExpandHome); texts cut from the
// user's own scripts go into the next script as they stand.
#include <QFont>
#include <QStringList>
#include <algorithm>
#include <initializer_list>

#include "frmmdd.h"
#include "services.h"

namespace {

const char* const kBegin1D = "# DO NOT DELETE OR MODIFY THIS COMMENT: BEGIN 1D";
const char* const kEnd1D = "# DO NOT DELETE OR MODIFY THIS COMMENT: END 1D";

// text, then blanks up to width characters, then a backslash (the csh line
// continuation). A longer text is kept whole.
QString Padded(const QString& text, int width)
{
    return text.leftJustified(width, QLatin1Char(' ')) + QLatin1Char('\\');
}

QString Padded(const char* text, int width)
{
    return Padded(QString::fromLatin1(text), width);
}

// The part of text from `from` characters after the first startText up to
// `to` characters after the first endText (to may be negative). Both
// searches start at the beginning. When either text is missing, or the end
// does not lie after the start, the cut is empty: a script whose markers
// were edited away gives an empty piece rather than some other part of it.
QString Cut(const QString& text, const char* startText, qsizetype from, const char* endText, qsizetype to)
{
    const qsizetype start = text.indexOf(QLatin1String(startText));
    const qsizetype end = text.indexOf(QLatin1String(endText));
    if (start < 0 || end < 0)
        return QString();
    const qsizetype first = start + from;
    const qsizetype last = end + to;
    if (last <= first)
        return QString();
    return text.mid(first, last - first);
}

// The first piece replaces the editor's text, every further one begins a
// new line.
void FillEditor(QTextEdit* editor, std::initializer_list<QString> pieces)
{
    bool first = true;
    for (const QString& piece : pieces) {
        if (first)
            SetEditorText(editor, piece);
        else
            AppendParagraph(editor, piece);
        first = false;
    }
}

// Runs a tool's command line; an empty one (no computation mode chosen)
// starts nothing and counts as a failure.
int RunTool(const QString& command)
{
    if (command.isEmpty())
        return -1;
    return RunShell(command);
}

// The script name that the indirect-dimension processing writes: the final
// spectrum's name up to the first dot of the file's own name (the directory
// part keeps its dots), then ".ft3".
QString Final3DName(const QString& finalName)
{
    const qsizetype base = finalName.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = finalName.indexOf(QLatin1Char('.'), base);
    return (dot < 0 ? finalName : finalName.left(dot)) + QStringLiteral(".ft3");
}

// The output file of a direct-dimension script: the target of the first
// redirection behind the END 1D marker. The redirection is the first ">"
// there with what csh reads as part of it (a second ">", then "&", then
// "!"); the target is the word that follows it, directly or after one
// blank or tab, up to the next blank, tab, line break or one of ; & | < >
// ( ), at which csh ends a word. Quotes and expansions in the word are not
// interpreted. Empty when there is no such ">", when a line break or the
// end of the text follows it, or when a second blank or tab follows the
// first (two blanks after ">" leave the field empty).
QString OutputName(const QString& script)
{
    const qsizetype end = script.indexOf(QLatin1String(kEnd1D));
    qsizetype at = end < 0 ? -1 : script.indexOf(QLatin1Char('>'), end);
    if (at < 0)
        return QString();
    const auto next = [&](char c) {
        if (at + 1 < script.size() && script[at + 1] == QLatin1Char(c))
            ++at;
    };
    next('>');
    next('&');
    next('!');
    ++at;  // the first character after the redirection
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    if (at < script.size() && isBlank(script[at]))
        ++at;
    const QString wordEnd = QStringLiteral(" \t\n;&|<>()");
    qsizetype last = at;
    while (last < script.size() && !wordEnd.contains(script[last]))
        ++last;
    return script.mid(at, last - at);
}

// Whether a multiregion core name can stand in the command file, which
// names the list and the regions after it without quotes: it holds no
// blank or tab, none of the signs at which csh splits or expands a word,
// and no "#", for which the file's "grep -v '#'" drops a region's line;
// and it does not begin with "-", which the file's "grep" and "cd" (and
// the converter) would take for an option.
bool IsPlainCoreName(const QString& name)
{
    const QString signs = QStringLiteral(" \t'\"`$*?[{~!;&|<>()#\\");
    return !name.startsWith(QLatin1Char('-')) &&
           std::none_of(name.cbegin(), name.cend(), [&](QChar c) { return signs.contains(c); });
}

} // namespace

// ---- Step 2: conversion to NMRPipe format --------------------------------

void frmmdd::SaveBruk2Pipe()
{
    const std::optional<QString> saved = SaveEditor(this, textEdit1, QStringLiteral("fid_sp.com"));
    if (!saved)
        return;

    // The blank after "-out" up to the plane number: " ./data/test".
    const QString prefix = Cut(*saved, "-out ", 4, "%03d.fid", 0);

    FillEditor(textEdit4, {
        QStringLiteral("#!/bin/csh\n\n"),
        QStringLiteral("# Use this script to process the first plane of the spectrum"),
        QStringLiteral("# and determine the phase corrections in the directly detected dimension\n"),
        QStringLiteral("# Adjust the file names, phases, apodization parameters and region limits"),
        QStringLiteral("# Save and execute the script and use nmrDraw to view the output\n"),
        QStringLiteral("# The script will be saved under standard name 'plane1.com'\n\n"),
        QStringLiteral("\nnmrPipe -in ") + prefix + Padded("001.fid -verb", 32),
        Padded(kBegin1D, 53),
        Padded("#| nmrPipe  -fn SOL", 53),
        Padded("| nmrPipe  -fn SP -off 0.35 -end 0.98 -pow 2 -c 1.0", 53),
        Padded("| nmrPipe  -fn ZF -auto", 53),
        Padded("| nmrPipe  -fn FT", 53),
        Padded("| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw", 53),
        Padded("#| nmrPipe  -fn EXT -x1 10.5ppm -xn 6.0ppm  -sw", 53),
        Padded(kEnd1D, 53),
        Padded("| nmrPipe  -fn TP", 53),
        Padded("| nmrPipe  -fn SP -off 0.5 -end 0.98 -pow 2 -c 0.5", 53),
        Padded("| nmrPipe  -fn ZF -auto", 53),
        Padded("| nmrPipe  -fn FT -auto", 53),
        Padded("| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw", 53),
        QStringLiteral("> ft/test001.ft2 -verb\n"),
    });
}

void frmmdd::Bruk2Pipe()
{
    RunShell(QStringLiteral("./fid_sp.com"));
}

// ---- Step 3: the first plane ---------------------------------------------

void frmmdd::SavePlane1()
{
    const std::optional<QString> saved = SaveEditor(this, textEdit4, QStringLiteral("plane1.com"));
    if (!saved)
        return;

    // The blank after "-out" up to, without, the blank before "-verb -ov":
    // " ./data/test%03d.fid".
    const QString pattern = Cut(textEdit1->toPlainText(), "-out ", 4, "-verb -ov", -1);
    // From the BEGIN 1D marker up to, without, the line break that ends the
    // line before the END 1D marker, with whatever the user changed there.
    const QString block = Cut(*saved, kBegin1D, 0, kEnd1D, -1);

    FillEditor(textEdit6, {
        QStringLiteral("#!/bin/csh\n\n"),
        QStringLiteral("# Use this script to process the directly detected dimension of the spectrum"),
        QStringLiteral("# and to extract the region of interest for further processing\n"),
        QStringLiteral("# Make sure to cut out water in 13C-aliphatic spectra\n"),
        QStringLiteral("# Use the phase corrections from the previous step\n"),
        QStringLiteral("# Adjust the file names, phases, apodization parameters and region limits"),
        QStringLiteral("# Save and execute the script\n"),
        QStringLiteral("# The script will be saved under standard name 'proc1d.com'\n\n"),
    });
    textEdit6->setFontWeight(QFont::Bold);
    AppendParagraph(textEdit6,
                    QStringLiteral("# Make sure not to change the output mode. I.e. DO NOT use pipe2xyz!\n\n"));
    textEdit6->setFontWeight(QFont::Normal);
    AppendParagraph(textEdit6, QStringLiteral("xyz2pipe -in ") + pattern + Padded(" -verb", 18));
    AppendParagraph(textEdit6, block);
    AppendParagraph(textEdit6, Padded(kEnd1D, 54));
    AppendParagraph(textEdit6, QStringLiteral("> ft/test_nus1.dat -verb\n"));
}

void frmmdd::ProcPlane1()
{
    RunShell(QStringLiteral("mkdir -p ft"));
    RunShell(QStringLiteral("./plane1.com"));
}

void frmmdd::NMRDraw()
{
    RunShell(QStringLiteral("nmrDraw&"));
}

// ---- Step 4: the directly detected dimension -----------------------------

void frmmdd::SaveProc1D()
{
    const std::optional<QString> saved = SaveEditor(this, textEdit6, QStringLiteral("proc1d.com"));
    if (!saved)
        return;

    lineEdit6->setText(OutputName(*saved));
}

void frmmdd::Proc1D()
{
    RunShell(QStringLiteral("./proc1d.com"));
}

// ---- Step 5: the mdd input -------------------------------------------------

void frmmdd::ConvertMDD()
{
    const QString caption = QStringLiteral("MDD File Generator");
    if (RefuseFieldCharacters(this, caption,
                              {{textLabel9, lineEdit6}, {textLabel10, lineEdit7}, {textLabel11, lineEdit8}}))
        return;
    if (radioButton5->isChecked() &&
        RefuseFieldCharacters(this, caption, {{textLabel1_5, lineEdit18}, {textLabel2_4, lineEdit19}}))
        return;
    if (radioButton5->isChecked() && !IsPlainCoreName(lineEdit7->text())) {
        RefuseField(this, caption, textLabel10,
                    QStringLiteral("holds a blank, a quote or one of the signs "
                                   "$ * ? [ { ~ ` ! ; & | < > ( ) # \\, or begins with -, which the command file "
                                   "cannot pass on"));
        return;
    }

    const QString sPipe3DName = ExpandHome(lineEdit6->text());
    const QString sMDDName = ExpandHome(lineEdit7->text());
    const QString sScheduleName = ExpandHome(lineEdit8->text());
    const QString Width = lineEdit18->text();
    const QString Overlap = lineEdit19->text();
    const QString MDDversion = radioButton5->isChecked() ? QStringLiteral("1") : QStringLiteral("0");

    QString sCommand;
    if (radioButton4->isChecked())
        sCommand = CommandLine(QStringLiteral("fennick"), {sPipe3DName, sMDDName, MDDversion, sScheduleName});
    if (radioButton5->isChecked())
        sCommand = CommandLine(QStringLiteral("lorrimac"), {sPipe3DName, sMDDName, Width, Overlap, sScheduleName});

    const int sys = RunTool(sCommand);
    DebugLine(QStringLiteral("sys=%1").arg(sys));
    DebugLine(sCommand);

    ShowInformation(this, caption,
                    sys == 0
                        ? QStringLiteral("Conversion appears to have finished nomally\n"
                                         "Please check console window file for messages")
                        : QStringLiteral("Program does NOT seem to have completed normally\n"
                                         "Check console window for messages"));

    SetEditorText(textEdit2, QStringLiteral("In this step the user must start the actual MDD calculation."));
    AppendParagraph(textEdit2,
                    QStringLiteral("For your convenience, you may enter the relevant parameters in the "
                                   "corresponding slots and then create a shell file with the appropriate "
                                   "command. However, you will still have to start the calculation manually."));
    if (radioButton4->isChecked())
        AppendParagraph(textEdit2,
                        QStringLiteral("\nIf your dataset is large you may wish to login to the cluster. Please, "
                                       "check with your system administrators about the details of initiating "
                                       "a calculation on multiple processors\n"));
    if (radioButton4->isChecked())
        AppendParagraph(textEdit2,
                        QStringLiteral("\nFor multiple processors, the command is 'mpirun -np <No of Procesors> "
                                       "quarnelP_QZV <MDD File> <No. of Components> <Max Iterations> <Lambda> "
                                       "<random seed or initial solution> <reserved memory>'"));
    if (radioButton4->isChecked())
        AppendParagraph(textEdit2, QStringLiteral("\t<No of Processors> - obvious, no? Anything above 1"));
    if (radioButton4->isChecked())
        AppendParagraph(textEdit2, QStringLiteral("\t<MDD File> is ") + sMDDName);
    if (radioButton5->isChecked())
        AppendParagraph(textEdit2,
                        QStringLiteral("For multiregion processing, each region is calculated on a single "
                                       "processor, and the command is 'quarnel1.2cx <MDD File> <No. of "
                                       "Components> 0 <Max Iterations> <Eps> <Lambda> <random seed or initial "
                                       "solution> <reserved memory>'"));
    if (radioButton5->isChecked())
        AppendParagraph(textEdit2, QStringLiteral("\t<MDD File> is the *.mdd file in each of ") + sMDDName +
                                       QStringLiteral("_P1_P2 directories"));
    AppendParagraph(textEdit2,
                    QStringLiteral("\t<No. of Components> is the number of either 15N or 13C-HSQC peaks + 10-20% "
                                   "in most cases (such as 15N-NOESY-HSQC, CbCa(CO)NH or HCCH-TOCSY. It is a "
                                   "safe bet to have more components than necessary"));
    if (radioButton5->isChecked())
        AppendParagraph(textEdit2, QStringLiteral("\t0 - a zero. No questions asked"));
    AppendParagraph(textEdit2,
                    QStringLiteral("\t<Max Iterations> is the number of iterations you wish to perform. Somewhere "
                                   "between 250 and 500 is a good number. You can always continue with more "
                                   "iterations if necessary"));
    if (radioButton5->isChecked())
        AppendParagraph(textEdit2, QStringLiteral("\t<Eps> is a convergence criterion. Use 1e-8"));
    AppendParagraph(textEdit2, QStringLiteral("\t<Lambda> is the Tikhonov regularization parameter. Use 0.01"));
    AppendParagraph(textEdit2,
                    QStringLiteral("\t<random seed or initial solution> is either a file containing initial "
                                   "approximation (i.e. if you restart a calculation after a blackout or just "
                                   "want to add more iterations) or a random positive integer"));
    AppendParagraph(textEdit2,
                    QStringLiteral("\t<reserved memory> is given in Mb. Necessary to store both the data and "
                                   "solution. Increase if your calculation crashes without starting the "
                                   "iterations."));
    AppendParagraph(textEdit2,
                    QStringLiteral("\nThe result of the calculation is by default stored in file res.dat. Copy "
                                   "it to a file of your liking"));
    AppendParagraph(textEdit2,
                    QStringLiteral("This unfortunately puts a limitation - you may start only one calculation "
                                   "from each directory, as otherwise res.dat would get overwritten by multiple "
                                   "runs"));
    AppendParagraph(textEdit2,
                    QStringLiteral("res.dat may be used to restart the calculation as <random seed or initial "
                                   "solution> parameter above. However, due to slightly varying formats you "
                                   "cannot restart a multiprocessor run from a single processor result or vice "
                                   "versa"));

    lineEdit8_2->setText(lineEdit6->text());
    lineEdit9->setText(radioButton5->isChecked() ? lineEdit7->text() + QStringLiteral(".list")
                                                 : QStringLiteral("res.dat"));
}

// ---- Step 6: the calculation command file ----------------------------------

void frmmdd::CreateMDDScript()
{
    const QString caption = QStringLiteral("Could not save file");
    if (RefuseFieldCharacters(this, caption,
                              {{textLabel12, lineEdit27}, {textLabel10, lineEdit7}, {textLabel5, lineEdit20},
                               {textLabel6, lineEdit21}, {textLabel8, lineEdit23}, {textLabel9_2, lineEdit24},
                               {textLabel10_2, lineEdit25}}))
        return;
    if (radioButton5->isChecked() && RefuseFieldCharacters(this, caption, {{textLabel7, lineEdit22}}))
        return;
    if (radioButton4->isChecked() && RefuseFieldCharacters(this, caption, {{textLabel11_2, lineEdit26}}))
        return;

    // The multiregion file is a csh script, the parallel one an sh script.
    const auto word = radioButton5->isChecked() ? CshQuote : ShellQuote;
    const QString mdd = word(ExpandHome(lineEdit7->text()));
    const QString rank = word(lineEdit20->text());
    const QString maxIter = word(lineEdit21->text());
    const QString eps = word(lineEdit22->text());
    const QString lambda = word(lineEdit23->text());
    const QString seed = word(ExpandHome(lineEdit24->text()));
    const QString memory = word(lineEdit25->text());
    const QString procs = word(lineEdit26->text());

    QString script;
    if (radioButton5->isChecked()) {
        // One run per region, each inside its region's directory, started
        // in the background six seconds apart.
        const QString sCommand = QStringLiteral("quarnel1.2c $mdd ") + rank + QStringLiteral(" 0 ") + maxIter +
                                 QLatin1Char(' ') + eps + QLatin1Char(' ') + lambda + QLatin1Char(' ') + seed +
                                 QLatin1Char(' ') + memory;
        script += QStringLiteral(
            "#!/bin/csh\n\n"
            "# This script gives the command line entry for running MDD calculations\n"
            "# on a single processor. Created by VIMBREL software\n"
            "# The general calculation command is \n"
            "# quarnel1.2cx <data file> <Rank> 0 <MaxIter> <Eps> <Lambda> <ini file or seed> <memory Mb>\n"
            "# The script REQUIRES one argument - the list of regions produced when creating the MDD files\n");
        script += QStringLiteral("# The file name of the list should be %1.list\n").arg(mdd);
        script += QStringLiteral(
            "# Check the readme files for VIMBREL or QUARNEL package for more information\n\n"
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
            "  set mdd=$region'.mdd'\n");
        script += QStringLiteral("  echo %1 > out.log \n").arg(sCommand);
        script += QStringLiteral("  sleep 6\n"
                                 "  date >> out.log\n");
        script += QStringLiteral("  %1 >> out.log &\n").arg(sCommand);
        script += QStringLiteral("  cd ..\n"
                                 "end\n\n");
    }
    if (radioButton4->isChecked()) {
        // One MPI run over the whole data file.
        script += QStringLiteral(
            "#!/bin/sh\n\n"
            "# This script gives the command line entry for running MDD calculations\n"
            "# on a multiple processors. Created by VIMBREL software\n"
            "# The general command is \n"
            "# mpirun -np <Processors> quarnelP_QZV <data file> <Rank> <MaxIter> <Lambda> <ini file or seed> "
            "<memory Mb>\n"
            "# Check the readme files for VIMBREL or QUARNEL package for more information\n\n"
            "# ***You first have to log on to the cluster and start the parallel ring***\n\n"
            "# At QZV:\n"
            "# 1. rlogin head.qzv.example (or head2.qzv.example)\n"
            "# 2. mpdboot2\n"
            "\n");
        script += QStringLiteral("mpirun -np %1 quarnelP_QZV %2 %3 %4 %5 %6 %7\n")
                      .arg(procs, mdd, rank, maxIter, lambda, seed, memory);
    }
    SaveScriptFile(this, ExpandHome(lineEdit27->text()), script);
}

// ---- Step 7: reconstruction ------------------------------------------------

void frmmdd::Reconstruct()
{
    if (RefuseFieldCharacters(this, QStringLiteral("Reconstructor"),
                              {{textLabel1, lineEdit8_2}, {textLabel2_2, lineEdit9}, {textLabel3_2, lineEdit10}}))
        return;

    const QString sPipe3DName = ExpandHome(lineEdit8_2->text());
    const QString sResName = ExpandHome(lineEdit9->text());
    const QString sFinalName = ExpandHome(lineEdit10->text());
    const QString sFinal3DName = Final3DName(sFinalName);

    QString sCommand;
    if (radioButton4->isChecked())
        sCommand = CommandLine(QStringLiteral("brantle"), {sPipe3DName, sResName, sFinalName});
    if (radioButton5->isChecked())
        sCommand = CommandLine(QStringLiteral("dunsway"), {sPipe3DName, sResName, sFinalName});

    const int sys = RunTool(sCommand);
    ShowInformation(this, QStringLiteral("Reconstructor"),
                    sys == 0 ? QStringLiteral("Program seems to have completed normally\n"
                                              "Check console window for messages")
                             : QStringLiteral("Program does NOT seem to have completed normally\n"
                                              "Check console window for messages"));

    FillEditor(textEdit3, {
        QStringLiteral("#!/bin/csh\n\n"),
        QStringLiteral("# In this step the user has to use nmrPipe to Fourier Transform the indirect dimensions"),
        QStringLiteral("# Use this template to change the required file names\n"
                       "# and any other parameters to your liking."),
        QStringLiteral("# This script will be saved under standard file name 'proc_indirect.com'"),
        QStringLiteral("# At this point you may also create your own script, as this is the final step.\n\n"),
        QStringLiteral("nmrPipe -in ") + CshQuote(sFinalName) + QStringLiteral(" -verb                    \\"),
        QStringLiteral("# Dimension X                                       \\"),
        QStringLiteral("#| nmrPipe  -fn POLY -auto                          \\"),
        QStringLiteral("| nmrPipe  -fn TP                                   \\"),
        QStringLiteral("# Dimension Y                                       \\"),
        QStringLiteral("#| nmrPipe  -fn LP -fb -auto                        \\"),
        QStringLiteral("| nmrPipe  -fn SP -off 0.5 -end 0.98 -pow 2 -c 0.5  \\"),
        QStringLiteral("| nmrPipe  -fn ZF -auto                             \\"),
        QStringLiteral("| nmrPipe  -fn FT -auto                             \\"),
        QStringLiteral("| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw               \\"),
        QStringLiteral("#| nmrPipe  -fn POLY -auto                          \\"),
        QStringLiteral("| nmrPipe  -fn ZTP                                  \\"),
        QStringLiteral("# Dimension Z                                       \\"),
        QStringLiteral("#| nmrPipe  -fn LP -fb -auto                        \\"),
        QStringLiteral("| nmrPipe  -fn SP -off 0.5 -end 0.99 -pow 2 -c 0.5  \\"),
        QStringLiteral("| nmrPipe  -fn ZF -auto                             \\"),
        QStringLiteral("| nmrPipe  -fn FT -auto                             \\"),
        QStringLiteral("| nmrPipe  -fn PS -p0 0 -p1 0 -di -sw               \\"),
        QStringLiteral("#| nmrPipe  -fn POLY -auto                          \\"),
    });
    // Varian data need one more transposition before the output.
    if (radioButton4_2->isChecked())
        AppendParagraph(textEdit3, QStringLiteral("| nmrPipe  -fn ZTP                                  \\"));
    AppendParagraph(textEdit3, QStringLiteral("> ") + CshQuote(sFinal3DName) + QStringLiteral(" -verb\n\n"));
}

// ---- Step 8: the indirect dimensions ---------------------------------------

void frmmdd::SaveIndirect()
{
    SaveEditor(this, textEdit3, QStringLiteral("proc_indirect.com"));
}

void frmmdd::ProcIndirect()
{
    RunShell(QStringLiteral("./proc_indirect.com"));
}

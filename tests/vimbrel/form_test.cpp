// The wizard window: its pages, widgets, texts and settings as the
// constructor builds them, the start-up of the program, the help box, the
// per-page Help and Finish buttons, and the button connections.
#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QWizardPage>
#include <QtTest>

#include "frmmdd.h"
#include "wizard_app.h"
#include "wizard_testing.h"

namespace {

// One expected widget of the form: the member's name as written in the form, the pointer read from
// that member, and the exact class name its meta-object must report.
struct Member {
    const char* name;
    QWidget* widget;
    const char* className;
};

// The member pointers of the form, page by page, as the form declares them.
QList<QList<Member>> MembersByPage(frmmdd& f)
{
// M turns the member name into its string with #name and reads the member of the same name from f.
// A member that is renamed or removed from the form therefore stops this file from compiling,
// rather than letting a test pass without it.
#define M(name, cls) Member{#name, f.name, cls}
    // Each inner list is one page and starts with the page widget itself, which pagesAndWidgets
    // compares with f.page(id). The inner lists must stand in the order of pageIds(); there are
    // nine of them.
    return {
        {M(WizardPage, "QWizardPage"), M(textLabel1_3, "QLabel"), M(textLabel1_2, "QLabel")},
        {M(WizardPage_2, "QWizardPage"), M(textLabel2_3, "QLabel"), M(radioButton4_2, "QRadioButton"),
         M(textLabel2, "QLabel"), M(leInputSer, "QLineEdit"), M(textLabel3, "QLabel"), M(leVDlist, "QLineEdit"),
         M(radioButton3, "QRadioButton"), M(leOutSer, "QLineEdit"), M(textLabel4, "QLabel"),
         M(pushButton1, "QPushButton")},
        {M(WizardPage_3, "QWizardPage"), M(splitter14, "QSplitter"), M(textEdit1, "QTextEdit"),
         M(splitter13, "QSplitter"), M(pushButton12, "QPushButton"), M(pushButton4, "QPushButton")},
        {M(Process_2D, "QWizardPage"), M(splitter7, "QSplitter"), M(textEdit4, "QTextEdit"),
         M(splitter6, "QSplitter"), M(pushButton6, "QPushButton"), M(pushButton5, "QPushButton"),
         M(pushButton7, "QPushButton")},
        {M(WizardPage_4, "QWizardPage"), M(splitter15, "QSplitter"), M(textEdit6, "QTextEdit"),
         M(splitter8, "QSplitter"), M(pushButton8, "QPushButton"), M(pushButton9, "QPushButton")},
        {M(WizardPage_5, "QWizardPage"), M(radioButton4, "QRadioButton"), M(lineEdit6, "QLineEdit"),
         M(textLabel1_4, "QLabel"), M(textLabel9, "QLabel"), M(textLabel10, "QLabel"),
         M(radioButton5, "QRadioButton"), M(textLabel11, "QLabel"), M(lineEdit8, "QLineEdit"),
         M(pushButton2, "QPushButton"), M(textLabel1_5, "QLabel"), M(textLabel3_3, "QLabel"),
         M(lineEdit18, "QLineEdit"), M(textLabel2_4, "QLabel"), M(lineEdit19, "QLineEdit"),
         M(lineEdit7, "QLineEdit")},
        {M(WizardPage_6, "QWizardPage"), M(splitter15_2, "QSplitter"), M(textEdit2, "QTextEdit"),
         M(lineEdit27, "QLineEdit"), M(textLabel5, "QLabel"), M(textLabel9_2, "QLabel"),
         M(textLabel10_2, "QLabel"), M(textLabel12, "QLabel"), M(textLabel8, "QLabel"),
         M(lineEdit21, "QLineEdit"), M(textLabel6, "QLabel"), M(textLabel7, "QLabel"), M(lineEdit23, "QLineEdit"),
         M(lineEdit22, "QLineEdit"), M(lineEdit25, "QLineEdit"), M(textLabel11_2, "QLabel"),
         M(lineEdit26, "QLineEdit"), M(lineEdit20, "QLineEdit"), M(lineEdit24, "QLineEdit"),
         M(pushButton14, "QPushButton")},
        {M(WizardPage_7, "QWizardPage"), M(splitter23, "QSplitter"), M(textLabel4_2, "QLabel"),
         M(textLabel2_2, "QLabel"), M(textLabel1, "QLabel"), M(textLabel3_2, "QLabel"), M(lineEdit9, "QLineEdit"),
         M(lineEdit8_2, "QLineEdit"), M(lineEdit10, "QLineEdit"), M(pushButton3, "QPushButton")},
        {M(WizardPage_8, "QWizardPage"), M(splitter24, "QSplitter"), M(textEdit3, "QTextEdit"),
         M(splitter1, "QSplitter"), M(pushButton10, "QPushButton"), M(pushButton11, "QPushButton")},
    };
#undef M
}

// findChild searches all descendants, not only direct children, and returns the first object with
// that name or nullptr. Reaching widgets by name instead of by member pointer also checks that
// each widget's object name is set.
QWidget* Find(frmmdd& f, const char* name)
{
    return f.findChild<QWidget*>(QString::fromLatin1(name));
}

// Checks that a slot of the form runs when its button is clicked: every
// slot records its name instead of doing its work.
class RecordingForm : public frmmdd
{
public:
    // Each override appends only its own name. After one click, the list shows which slots ran and
    // how often: an empty list means no connection, and two entries mean the click reached two
    // slots. The overrides compile only because these slots are virtual in frmmdd. The clicks come
    // after construction, so the calls dispatch to these bodies.
    QStringList calls;
    void select() override { calls << "select"; }
    // help is recorded too, so the last check of buttonsReachTheirSlots can see the wizard's own
    // Help button reach it.
    void help() override { calls << "help"; }
    void InsertZeros() override { calls << "InsertZeros"; }
    void InsertZerosVarian() override { calls << "InsertZerosVarian"; }
    void InsertZerosBruker() override { calls << "InsertZerosBruker"; }
    void ConvertMDD() override { calls << "ConvertMDD"; }
    void Reconstruct() override { calls << "Reconstruct"; }
    void Bruk2Pipe() override { calls << "Bruk2Pipe"; }
    void SaveBruk2Pipe() override { calls << "SaveBruk2Pipe"; }
    void SavePlane1() override { calls << "SavePlane1"; }
    void ProcPlane1() override { calls << "ProcPlane1"; }
    void NMRDraw() override { calls << "NMRDraw"; }
    void SaveProc1D() override { calls << "SaveProc1D"; }
    void Proc1D() override { calls << "Proc1D"; }
    void SaveIndirect() override { calls << "SaveIndirect"; }
    void ProcIndirect() override { calls << "ProcIndirect"; }
    void radioButton4_clicked() override { calls << "radioButton4_clicked"; }
    void radioButton5_clicked() override { calls << "radioButton5_clicked"; }
    void CreateMDDScript() override { calls << "CreateMDDScript"; }
    void BrukerButtonClicked() override { calls << "BrukerButtonClicked"; }
    void VarianButtonClicked() override { calls << "VarianButtonClicked"; }
};

// Marks every text of the context "frmmdd" so that a test can see which
// texts pass through the translation.
class MarkingTranslator : public QTranslator
{
public:
    // For the context "frmmdd", the source is wrapped in braces, so "Insert zeros" comes back as
    // "{Insert zeros}". For any other context a null QString is returned, which tells Qt there is
    // no translation here, so the source text is kept.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "frmmdd") == 0)
            return QStringLiteral("{") + QString::fromUtf8(source) + QStringLiteral("}");
        return QString();
    }
    // This translator loads no file, so the default isEmpty would report it as empty. Reporting
    // false lets installTranslator return true, and textsTranslateInContextFrmmdd verifies that
    // return value.
    bool isEmpty() const override { return false; }
};

// Reads the shown text of whichever of the four widget kinds w is. A QTextEdit gives its plain
// text. Any other widget, such as a splitter or a page, gives a marker that equals no expected
// text, so a name that points at the wrong kind of widget fails the comparison instead of being
// skipped.
QString Text(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* editor = qobject_cast<QTextEdit*>(w))
        return editor->toPlainText();
    return QStringLiteral("<no text>");
}

// These texts are compared character for character. kIntro belongs to the first page's label, and
// the others belong to the labels of steps 1, 5 and 7, so any change of wording in the form must
// be copied here.
const char* const kIntro =
    "This program guides you through a number of steps necessary to process non-uniformly sampled 3D data. "
    "Follow instructions for each step, which are given on the corresponding screens";
// The markup is part of the expected text. textLabel2_3 is a rich-text label, and Text() returns
// label->text(), which is the source string with its tags, not the rendered words.
const char* const kStep1 =
    "<font size=\"+1\"><blockquote>In this step you have to create a new ser- or fid-style file, in which the "
    "actually recorded FIDs would be placed in their proper positions as if a complete spectrum were recorded. "
    "Choose <b>Bruker </b>or <b>Varian Biopack</b>, and fill the required parameters, then press the INSERT ZEROS "
    "button and go to the next screen</blockquote></font>";
const char* const kStep5 =
    "This step converts the nmrPipe file into a different format, used by the actual calculation software. Fill in "
    "the required fields, press CONVERT TO MDD button and move to the next screen. The output format field has two "
    "varieties because of different versions of the calculation software. Parallel uses MPI on a cluster and treats "
    "the whole spectrum simultaneously. Multiregion divides the spectrum into overlapping regions and treats each "
    "resulting region separately. On a cluster, these regions can be started simultaneously. Choose appropriately. "
    "The \"schedule file\" is an optional input and is only used for a double check that the data is indeed in "
    "correct positions in the nmrPipe file.";
const char* const kStep7 =
    "In this step you have to convert the results of the calculation (by default stored in the res.dat file[s]) "
    "back to the nmrPipe format, replacing the missing data with reconstructed values. Fill in the parameters, "
    "press the RECONSTRUCT button and move to the next screen.";

// The texts that the constructor sets, before any mode is chosen.
const QList<QPair<const char*, const char*>> kTexts = {
    {"textLabel1_3", kIntro},
    {"textLabel1_2", "<b>Non-Uniformly Sampled 3D Data Processing</b>"},
    {"textLabel2_3", kStep1},
    {"radioButton4_2", "Varian BioPack a la Tamblin"},
    {"textLabel2", "Recorded 'ser' File"},
    {"leInputSer", "ser"},
    {"textLabel3", "Variable Delay List"},
    {"leVDlist", "vdlist"},
    {"radioButton3", "Bruker data with vdlist"},
    {"leOutSer", "ser.sp"},
    {"textLabel4", "Output File"},
    {"pushButton1", "Insert zeros"},
    {"textEdit1", ""},
    {"pushButton12", "Save Bruk2Pipe script"},
    {"pushButton4", "Run Bruk2Pipe script"},
    {"textEdit4", ""},
    {"pushButton6", "Save the script"},
    {"pushButton5", "Process the plane"},
    {"pushButton7", "nmrDraw"},
    {"textEdit6", ""},
    {"pushButton8", "Save Script"},
    {"pushButton9", "Process 1D"},
    {"radioButton4", "Parallel Computation"},
    {"lineEdit6", ""},
    {"textLabel1_4", "Output Format"},
    {"textLabel9", "Output from Previous Step (3D nmrPipe File)"},
    {"textLabel10", "MDD Output File Name"},
    {"radioButton5", "Multiregion (1 processor)"},
    {"textLabel11", "Schedule File (optional)"},
    {"lineEdit8", ""},
    {"pushButton2", "Convert to MDD"},
    {"textLabel1_5", "Region Width (ppm)"},
    {"textLabel3_3", kStep5},
    {"lineEdit18", ""},
    {"textLabel2_4", "Overlap in ppm"},
    {"lineEdit19", ""},
    {"lineEdit7", ""},
    {"textEdit2", ""},
    {"textLabel5", "Nr of Cmps"},
    {"lineEdit20", "100"},
    {"textLabel8", "Lambda"},
    {"lineEdit23", "0.01"},
    {"textLabel6", "Max Iter"},
    {"lineEdit21", "300"},
    {"textLabel9_2", "Seed"},
    {"lineEdit24", "709"},
    {"textLabel7", "Eps"},
    {"lineEdit22", "0 (ignored)"},
    {"textLabel10_2", "Memory (Mb)"},
    {"lineEdit25", "150"},
    {"textLabel11_2", "Nr of Procs"},
    {"lineEdit26", "32"},
    {"textLabel12", "Command File"},
    {"lineEdit27", "runmdd.sh"},
    {"pushButton14", "Create Command for Calculation"},
    {"textLabel4_2", kStep7},
    {"textLabel1", "Sparsed NMRPipe File (from Step 4)"},
    {"lineEdit8_2", ""},
    {"textLabel2_2", "Output File from MDD Calculation"},
    {"lineEdit9", ""},
    {"textLabel3_2", "Reconstructed Final Spectrum File"},
    {"lineEdit10", ""},
    {"textEdit3", ""},
    {"pushButton10", "Save Script"},
    {"pushButton11", "Process Indirect Dimensions"},
};

// There is one entry per page, in pageIds() order. The first page has no title, and texts()
// expects that title to be null, not merely empty.
const char* const kTitles[] = {
    nullptr,
    "Step 1: Inserting zeros to the \"ser\"/\"fid\" file",
    "Step 2: Convert to NMRPipe Format",
    "Step 3: Process 1st 2D plane",
    "Step 4: Fourier Transform of the Directly Detected Dimension",
    "Step 5: Creation of Input for Multi-Dimensional Decomposition (MDD)",
    "Step 6: Multi-Dimensional Decomposition Instructions",
    "Step 7: Reconstruction",
    "Step 8: Fourier Transform of the Indirect Dimensions",
};

// This is the window title. Under MarkingTranslator it is expected as "{" + kCaption + "}",
// because the constructor passes it through translation too.
const char* const kCaption = "Non-Uniformly Sampled 3D Data Processing";

} // namespace

// QtTest runs each private slot as a test function in declaration order. A slot ending in _data
// supplies the rows for the slot of the same name without the suffix. Each test builds its own
// form after declaring a WorkDir. In startModes, the entries made in that directory before the
// form exists decide the mode the form chooses.
class FormTest : public QObject
{
    Q_OBJECT

private slots:
    void pagesAndWidgets();
    void fixedGeometry();
    void splittersAndGrids();
    void settings();
    void texts();
    void textsTranslateInContextFrmmdd();
    void constructorArguments();
    // Four rows: no entry, a file named acqu, a directory named acqu, and only a differently named
    // file.
    void startModes_data();
    void startModes();
    void helpAndFinishPerPage();
    void buttonsReachTheirSlots();
    // Three ways to end the wizard's event loop, each expected to end RunWizard with 0.
    void endingTheEventLoop_data();
    void endingTheEventLoop();
    // One row per step page, each with its expected focus order.
    void tabFollowsTheLayout_data();
    void tabFollowsTheLayout();
};

// For every page id in order, the page must be the first member of its group. Each member must be
// non-null, carry its member name as its object name, be exactly the listed class, sit inside that
// page, and be what a search of the whole form by that name returns.
void FormTest::pagesAndWidgets()
{
    WorkDir wd;
    frmmdd f;
    // With no name given, the constructor names the form "frmmdd".
    QCOMPARE(f.objectName(), QStringLiteral("frmmdd"));
    const QList<int> ids = f.pageIds();
    const QList<QList<Member>> pages = MembersByPage(f);
    // The form must have exactly as many pages as MembersByPage lists, which is nine.
    QCOMPARE(ids.size(), pages.size());
    QSet<QString> names;
    for (int i = 0; i < pages.size(); ++i) {
        QWizardPage* page = f.page(ids[i]);
        QCOMPARE(page, pages[i][0].widget);
        for (const Member& m : pages[i]) {
            QVERIFY2(m.widget, m.name);
            QCOMPARE(m.widget->objectName(), QString::fromLatin1(m.name));
            // The meta-object reports the most derived class that declares Q_OBJECT, so a subclass
            // fails as well. QCOMPARE on two const char* compares their contents, not their
            // addresses.
            QCOMPARE(m.widget->metaObject()->className(), m.className);
            // A widget that exists but sits on another page fails here, even though the name
            // checks pass.
            QVERIFY2(m.widget == page || page->isAncestorOf(m.widget), m.name);
            // Find returns the first match anywhere in the form, so this also fails if an earlier
            // widget carries the same name.
            QCOMPARE(Find(f, m.name), m.widget);
            names.insert(m.widget->objectName());
        }
    }
    // No object name stands twice among the form's widgets.
    int total = 0;
    for (const auto& page : pages)
        total += page.size();
    // names is a set, so a repeated name shrinks it. If two members were both called "lineEdit8",
    // the set would hold one name fewer than total.
    QCOMPARE(names.size(), total);
}

void FormTest::fixedGeometry()
{
    WorkDir wd;
    frmmdd f;
    // Object, geometry, and which extents are fixed: 'b' both, 'h' height, '-' none.
    struct Row {
        const char* name;
        QRect geometry;
        // 'b' pins both extents, 'h' pins only the height, and '-' leaves both free.
        char fixed;
    };
    const Row rows[] = {
        {"textLabel1_3", {44, 159, 600, 370}, '-'},  {"textLabel1_2", {140, 60, 380, 90}, '-'},
        {"textLabel2_3", {0, 10, 690, 300}, 'b'},    {"radioButton4_2", {348, 325, 341, 30}, 'h'},
        {"textLabel2", {1, 381, 200, 30}, 'b'},      {"leInputSer", {210, 381, 450, 30}, 'b'},
        {"textLabel3", {1, 430, 200, 30}, '-'},      {"leVDlist", {210, 430, 450, 30}, '-'},
        {"radioButton3", {100, 325, 230, 30}, 'h'},  {"leOutSer", {210, 480, 450, 26}, '-'},
        {"textLabel4", {1, 480, 200, 30}, '-'},      {"pushButton1", {0, 525, 690, 45}, '-'},
        {"splitter14", {0, 0, 690, 570}, '-'},       {"splitter7", {0, 11, 690, 560}, '-'},
        {"splitter15", {10, 0, 680, 570}, '-'},      {"radioButton4", {471, 258, 200, 30}, 'b'},
        {"lineEdit6", {208, 315, 470, 30}, 'b'},     {"textLabel1_4", {4, 258, 200, 30}, 'b'},
        {"textLabel9", {4, 300, 200, 60}, 'b'},      {"textLabel10", {4, 360, 200, 60}, 'b'},
        {"radioButton5", {222, 258, 230, 30}, 'b'},  {"textLabel11", {4, 470, 200, 30}, 'b'},
        {"lineEdit8", {208, 470, 470, 30}, 'b'},     {"pushButton2", {0, 520, 690, 50}, '-'},
        {"textLabel1_5", {4, 424, 200, 30}, 'b'},    {"textLabel3_3", {0, -10, 690, 246}, '-'},
        {"lineEdit18", {208, 421, 160, 30}, 'b'},    {"textLabel2_4", {375, 421, 125, 30}, 'b'},
        {"lineEdit19", {515, 421, 160, 30}, 'b'},    {"lineEdit7", {208, 375, 470, 30}, 'b'},
        {"splitter15_2", {10, 10, 670, 550}, '-'},   {"splitter23", {10, 20, 670, 550}, '-'},
        {"splitter24", {11, 1, 670, 560}, '-'},
    };
    for (const Row& r : rows) {
        QWidget* w = Find(f, r.name);
        QVERIFY2(w, r.name);
        QCOMPARE(w->geometry(), r.geometry);
        // The pinned extents are read from the expected geometry, so a fixed size must equal the
        // widget's placed size. For example, textLabel2 is pinned at 200 x 30.
        const int h = r.geometry.height(), wd2 = r.geometry.width();
        switch (r.fixed) {
        // Minimum and maximum are both the geometry's size. For example, leInputSer is held at
        // exactly 450 x 30.
        case 'b':
            QCOMPARE(w->minimumSize(), QSize(wd2, h));
            QCOMPARE(w->maximumSize(), QSize(wd2, h));
            break;
        // Only the height is held, for example 30 for radioButton3. The width keeps the full range
        // from 0 to QWIDGETSIZE_MAX.
        case 'h':
            QCOMPARE(w->minimumHeight(), h);
            QCOMPARE(w->maximumHeight(), h);
            QCOMPARE(w->minimumWidth(), 0);
            QCOMPARE(w->maximumWidth(), QWIDGETSIZE_MAX);
            break;
        // No constraint is set: the widget keeps the full default range on both extents.
        default:
            QCOMPARE(w->minimumSize(), QSize(0, 0));
            QCOMPARE(w->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        }
    }
    // The dialog is at least 705 x 654.
    QVERIFY(f.width() >= 705);
    // Only lower bounds are checked for the dialog's own size.
    QVERIFY(f.height() >= 654);
}

void FormTest::splittersAndGrids()
{
    WorkDir wd;
    frmmdd f;
    struct Row {
        const char* splitter;
        Qt::Orientation orientation;
        QStringList items;
    };
    const Row rows[] = {
        {"splitter14", Qt::Vertical, {"textEdit1", "splitter13"}},
        {"splitter13", Qt::Horizontal, {"pushButton12", "pushButton4"}},
        {"splitter7", Qt::Vertical, {"textEdit4", "splitter6"}},
        {"splitter6", Qt::Horizontal, {"pushButton6", "pushButton5", "pushButton7"}},
        {"splitter15", Qt::Vertical, {"textEdit6", "splitter8"}},
        {"splitter8", Qt::Horizontal, {"pushButton8", "pushButton9"}},
        {"splitter15_2", Qt::Vertical, {"textEdit2", "layout7", "pushButton14"}},
        {"splitter23", Qt::Vertical, {"textLabel4_2", "layout12", "pushButton3"}},
        {"splitter24", Qt::Vertical, {"textEdit3", "splitter1"}},
        {"splitter1", Qt::Horizontal, {"pushButton10", "pushButton11"}},
    };
    for (const Row& r : rows) {
        auto* s = f.findChild<QSplitter*>(QString::fromLatin1(r.splitter));
        QVERIFY2(s, r.splitter);
        QCOMPARE(s->orientation(), r.orientation);
        QStringList items;
        // widget(i) runs in index order, so the list gives the splitter's items in order, for
        // example top to bottom for a vertical one. A nested splitter appears under its own name
        // and is checked in its own row.
        for (int i = 0; i < s->count(); ++i)
            items << s->widget(i)->objectName();
        QCOMPARE(items, r.items);
    }

    // Grid cells, row by row: the object in columns 0 to 3 (or 0 to 1).
    struct Grid {
        const char* name;
        QList<QStringList> rows;
    };
    const Grid grids[] = {
        {"layout7",
         {{"textLabel5", "lineEdit20", "textLabel8", "lineEdit23"},
          {"textLabel6", "lineEdit21", "textLabel9_2", "lineEdit24"},
          {"textLabel7", "lineEdit22", "textLabel10_2", "lineEdit25"},
          {"textLabel11_2", "lineEdit26", "textLabel12", "lineEdit27"}}},
        {"layout12",
         {{"textLabel1", "lineEdit8_2"}, {"textLabel2_2", "lineEdit9"}, {"textLabel3_2", "lineEdit10"}}},
    };
    for (const Grid& g : grids) {
        auto* container = Find(f, g.name);
        QVERIFY2(container, g.name);
        // layout7 and layout12 must be plain QWidget containers. Each carries a grid layout with
        // the same object name.
        QCOMPARE(container->metaObject()->className(), "QWidget");
        auto* grid = qobject_cast<QGridLayout*>(container->layout());
        QVERIFY(grid);
        QCOMPARE(grid->objectName(), QString::fromLatin1(g.name));
        // The margin is 11 on every side, and the spacing is 6 between cells.
        QCOMPARE(grid->contentsMargins(), QMargins(11, 11, 11, 11));
        QCOMPARE(grid->spacing(), 6);
        QCOMPARE(grid->rowCount(), g.rows.size());
        // The column count is taken from the first row. Every row of a grid here has the same
        // length: four for layout7 and two for layout12.
        QCOMPARE(grid->columnCount(), g.rows[0].size());
        for (int row = 0; row < g.rows.size(); ++row)
            for (int col = 0; col < g.rows[row].size(); ++col) {
                // itemAtPosition gives null for an empty cell. The && stops before item->widget()
                // is called, so the check fails instead of crashing.
                QLayoutItem* item = grid->itemAtPosition(row, col);
                QVERIFY(item && item->widget());
                QCOMPARE(item->widget()->objectName(), g.rows[row][col]);
                // No alignment is set on any cell, so each widget fills its cell.
                QCOMPARE(item->alignment(), Qt::Alignment());
            }
    }
}

void FormTest::settings()
{
    WorkDir wd;
    frmmdd f;
    const QColor white(255, 255, 255);

    // Instruction labels: white background, wrapped text.
    for (const char* name : {"textLabel1_3", "textLabel2_3", "textLabel3_3", "textLabel4_2"}) {
        auto* label = qobject_cast<QLabel*>(Find(f, name));
        QVERIFY2(label, name);
        QVERIFY2(label->autoFillBackground(), name);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(label->palette().color(group, QPalette::Window), white);
        QVERIFY2(label->wordWrap(), name);
    }
    // These labels keep a transparent background, so they show the page behind them.
    for (const char* name : {"textLabel1_2", "textLabel2", "textLabel9", "textLabel2_2"})
        QVERIFY2(!Find(f, name)->autoFillBackground(), name);

    // Alignment and wrapping of the labels that set them.
    struct Align {
        const char* name;
        Qt::Alignment alignment;
        bool wrap;
    };
    // Right-aligned and vertically centred, as used for the field captions beside the inputs.
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    const Align aligns[] = {
        {"textLabel1_3", Qt::AlignCenter, true}, {"textLabel1_2", Qt::AlignCenter, true},
        {"textLabel2_3", Qt::AlignVCenter, true}, {"textLabel2", right, false},
        {"textLabel3", right, false},              {"textLabel4", right, false},
        {"textLabel9", Qt::AlignVCenter, true},   {"textLabel3_3", Qt::AlignVCenter, true},
        {"textLabel4_2", Qt::AlignVCenter, true}, {"textLabel1", right, false},
        {"textLabel2_2", right, false},            {"textLabel3_2", right, false},
        {"textLabel10", Qt::AlignLeft | Qt::AlignVCenter, false},
    };
    for (const Align& a : aligns) {
        auto* label = qobject_cast<QLabel*>(Find(f, a.name));
        QCOMPARE(label->alignment(), a.alignment);
        QCOMPARE(label->wordWrap(), a.wrap);
    }
    // Only textLabel1_3 has an indent set, and it is 15.
    QCOMPARE(f.textLabel1_3->indent(), 15);
    QCOMPARE(f.textLabel1_2->textFormat(), Qt::RichText);
    QCOMPARE(f.textLabel2_3->textFormat(), Qt::RichText);

    // Fonts.
    QCOMPARE(f.textLabel1_3->font().family(), QStringLiteral("Nimbus Sans L"));
    QCOMPARE(f.textLabel1_3->font().pointSize(), 14);
    QCOMPARE(f.textLabel1_2->font().pointSize(), 16);
    QCOMPARE(f.textEdit1->font().family(), QStringLiteral("Courier"));
    for (QTextEdit* e : {f.textEdit4, f.textEdit6, f.textEdit3})
        QCOMPARE(e->font().family(), QStringLiteral("Courier [Adobe]"));
    // textEdit2 sets no font of its own, so it shows the form's font, unlike the four script
    // editors.
    QCOMPARE(f.textEdit2->font(), f.font());
    // The script editors show a face in which every character of the
    // scripts (letters, digits, signs, blanks, backslashes) takes the same
    // width, alone and in a line, so that the backslashes of the scripts
    // line up also where Courier is missing. The widths are measured: a
    // face of one width need not be marked as fixed-pitch.
    QString line;
    // Builds the 95 printable ASCII characters from space up to '~'. These are the characters the
    // scripts are written with.
    for (char c = ' '; c <= '~'; ++c)
        line += QLatin1Char(c);
    for (QTextEdit* e : {f.textEdit1, f.textEdit4, f.textEdit6, f.textEdit3}) {
        // The metrics come from the face the system actually resolves for the font. QFontInfo
        // names that resolved face in failure messages, so a missing Courier shows which face
        // replaced it.
        const QFontMetricsF metrics(e->font());
        const QString face = e->objectName() + ": " + QFontInfo(e->font()).family();
        // The width of a blank is the reference. It must be positive, so that a face that gives
        // every character no width cannot pass.
        const qreal blank = metrics.horizontalAdvance(QLatin1Char(' '));
        QVERIFY2(blank > 0, qPrintable(face));
        // Every character on its own must advance exactly as far as a blank.
        for (QChar c : line)
            QVERIFY2(metrics.horizontalAdvance(c) == blank,
                     qPrintable(face + ": '" + c + "' " + QString::number(metrics.horizontalAdvance(c)) +
                                ", blank " + QString::number(blank)));
        // The whole line must be as wide as 95 blanks. This catches kerning or shaping that
        // changes widths inside a line; for example, a blank of 7.8 demands 741.0.
        QVERIFY2(qAbs(metrics.horizontalAdvance(line) - line.size() * blank) < 0.01,
                 qPrintable(face + ": " + QString::number(metrics.horizontalAdvance(line)) + " for " +
                            QString::number(line.size()) + " blanks of " + QString::number(blank)));
    }

    // Script editors take plain text only; nothing is read-only at first.
    for (QTextEdit* e : {f.textEdit1, f.textEdit4, f.textEdit6, f.textEdit2, f.textEdit3}) {
        // acceptRichText is off, so pasted content lands as plain text and stays a runnable
        // script.
        QVERIFY(!e->acceptRichText());
        QVERIFY(!e->isReadOnly());
    }
    // This covers every line edit in the form, found by class rather than by name.
    for (QLineEdit* e : f.findChildren<QLineEdit*>())
        QVERIFY2(!e->isReadOnly(), qPrintable(e->objectName()));

    // The radio buttons of a pair are independent of each other; the
    // constructor checks the first of each.
    for (QRadioButton* b : {f.radioButton3, f.radioButton4_2, f.radioButton5, f.radioButton4})
        QVERIFY(!b->autoExclusive());
    // Right after construction, Bruker (radioButton3) and Multiregion (radioButton5) are the
    // checked ones.
    QVERIFY(f.radioButton3->isChecked());
    QVERIFY(!f.radioButton4_2->isChecked());
    QVERIFY(f.radioButton5->isChecked());
    QVERIFY(!f.radioButton4->isChecked());
}

void FormTest::texts()
{
    WorkDir wd;
    frmmdd f;
    QCOMPARE(f.windowTitle(), QString::fromLatin1(kCaption));
    const QList<int> ids = f.pageIds();
    for (int i = 0; i < ids.size(); ++i) {
        const QString title = f.page(ids[i])->title();
        // Only the first page takes the null branch. A title set to an empty string would be empty
        // but not null, and would fail here.
        if (kTitles[i])
            QCOMPARE(title, QString::fromUtf8(kTitles[i]));
        else
            QVERIFY(title.isNull());
    }
    // The empty strings in kTexts mean the field starts empty.
    for (const auto& [name, text] : kTexts) {
        QWidget* w = Find(f, name);
        QVERIFY2(w, name);
        QCOMPARE(Text(w), QString::fromUtf8(text));
    }

    // languageChange sets every text again; the cleared fields become empty.
    f.leInputSer->setText("mine");
    f.lineEdit7->setText("mine");
    f.lineEdit9->setText("mine");
    f.textEdit1->setPlainText("mine");
    f.WizardPage_3->setTitle("mine");
    f.setWindowTitle("mine");
    // invokeMethod finds languageChange by name through the meta-object. It returns false, and the
    // test fails, if languageChange is neither a slot nor invokable.
    QVERIFY(QMetaObject::invokeMethod(&f, "languageChange"));
    QCOMPARE(f.leInputSer->text(), QStringLiteral("ser"));
    QCOMPARE(f.lineEdit7->text(), QString());
    QCOMPARE(f.lineEdit9->text(), QString());
    QCOMPARE(f.textEdit1->toPlainText(), QString());
    QCOMPARE(f.WizardPage_3->title(), QStringLiteral("Step 2: Convert to NMRPipe Format"));
    QCOMPARE(f.windowTitle(), QString::fromLatin1(kCaption));
}

void FormTest::textsTranslateInContextFrmmdd()
{
    WorkDir wd;
    MarkingTranslator translator;
    // The translator is installed before the form is built, so the texts set by the constructor
    // pass through translate().
    QVERIFY(QCoreApplication::installTranslator(&translator));
    {
        frmmdd f;
        // select() runs after construction. The texts it sets come out without braces, so they do
        // not go through translation. In this empty directory, select picks the 'fid' texts, just
        // as the "no acqu" row of startModes does.
        f.select();
        // The translator is removed before the checks. The braced texts stay as they were set
        // while it was installed.
        QCoreApplication::removeTranslator(&translator);

        // arg puts the caption into the braces, giving "{Non-Uniformly Sampled 3D Data
        // Processing}".
        QCOMPARE(f.windowTitle(), QStringLiteral("{%1}").arg(kCaption));
        QCOMPARE(f.WizardPage_7->title(), QStringLiteral("{Step 7: Reconstruction}"));
        QCOMPARE(f.pushButton1->text(), QStringLiteral("{Insert zeros}"));
        QCOMPARE(f.textLabel5->text(), QStringLiteral("{Nr of Cmps}"));
        // A field's initial content also passes through translation, so lineEdit27 starts as
        // "{runmdd.sh}".
        QCOMPARE(f.lineEdit27->text(), QStringLiteral("{runmdd.sh}"));
        // The texts that the slots set are not translated.
        QCOMPARE(f.textLabel2->text(), QStringLiteral("Recorded 'fid' File"));
        QCOMPARE(f.lineEdit22->text(), QStringLiteral("1e-8"));
        QCOMPARE(f.textLabel10->text(), QStringLiteral("MDD Output Directories\nCore Name"));
    }
    // Removing a translator that is no longer installed only returns false and changes nothing.
    QCoreApplication::removeTranslator(&translator);
}

void FormTest::constructorArguments()
{
    WorkDir wd;
    QWidget parent;
    // The constructor arguments are parent, object name, modality and window flags.
    frmmdd named(&parent, "other", true, Qt::Dialog);
    QCOMPARE(named.objectName(), QStringLiteral("other"));
    QCOMPARE(named.parentWidget(), &parent);
    QVERIFY(named.isModal());
    // Locals are destroyed in reverse order, so named goes before parent. A deleted child leaves
    // its parent's child list, so parent does not delete it a second time.
    frmmdd plain;
    QCOMPARE(plain.objectName(), QStringLiteral("frmmdd"));
    QVERIFY(!plain.isModal());
    QVERIFY(!plain.parentWidget());
}

void FormTest::startModes_data()
{
    // entry picks what to create in the working directory before the form exists. bruker is the
    // mode the form is expected to choose.
    QTest::addColumn<QString>("entry");  // "", "file" or "dir": what "acqu" is
    QTest::addColumn<bool>("bruker");
    QTest::newRow("no acqu") << "" << false;
    QTest::newRow("acqu file") << "file" << true;
    QTest::newRow("acqu directory") << "dir" << true;
    // An entry named "acqus" must not count as "acqu": only the exact name switches to Bruker.
    QTest::newRow("other name only") << "other" << false;
}

void FormTest::startModes()
{
    QFETCH(QString, entry);
    QFETCH(bool, bruker);
    WorkDir wd;
    // The file's content does not matter here. The "dir" row shows that a directory named acqu
    // counts just as a file does.
    if (entry == "file")
        wd.write("acqu", "##$TD= 1024\n");
    else if (entry == "dir")
        QVERIFY(QDir(wd.dir.path()).mkdir("acqu"));
    else if (entry == "other")
        wd.write("acqus", "");

    // rec is created before the form, and its lists are checked at the end to show that choosing a
    // mode opens no box and runs no command.
    Recorder rec;
    frmmdd f;
    // texts() sees the Bruker defaults right after construction, even in an empty directory, so
    // the mode is chosen only when select runs.
    f.select();
    QCOMPARE(f.radioButton3->isChecked(), bruker);
    QCOMPARE(f.radioButton4_2->isChecked(), !bruker);
    // For example, the "acqu file" row gives ser, vdlist and ser.sp, while "no acqu" gives fid,
    // procpar and fid.sp.
    const QStringList expected = bruker ? QStringList{"ser", "vdlist", "ser.sp"}
                                        : QStringList{"fid", "procpar", "fid.sp"};
    QCOMPARE((QStringList{f.leInputSer->text(), f.leVDlist->text(), f.leOutSer->text()}), expected);

    // Whatever the directory, multiregion mode.
    QVERIFY(f.radioButton5->isChecked());
    QVERIFY(!f.radioButton4->isChecked());
    QCOMPARE(f.lineEdit7->text(), QStringLiteral("mdd_out"));
    QCOMPARE(f.lineEdit22->text(), QStringLiteral("1e-8"));
    QVERIFY(!f.lineEdit22->isReadOnly());
    QCOMPARE(f.lineEdit26->text(), QStringLiteral("1 (ignored)"));
    QVERIFY(f.lineEdit26->isReadOnly());

    // Choosing the modes shows nothing and runs nothing.
    QVERIFY(rec.boxes.isEmpty());
    QVERIFY(rec.commands.isEmpty());
}

void FormTest::helpAndFinishPerPage()
{
    WorkDir wd;
    Recorder rec;
    frmmdd f;
    // StartWizard shows the form within the running application. The wait lets the wizard's
    // buttons take their real visibility.
    StartWizard(*qApp, f);
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QAbstractButton* help = f.button(QWizard::HelpButton);
    QAbstractButton* finish = f.button(QWizard::FinishButton);

    const QList<int> ids = f.pageIds();
    // Nine pages are expected, matching MembersByPage.
    QCOMPARE(ids.size(), 9);
    for (int i = 0; i < ids.size(); ++i) {
        // Each later page is reached with next(), one step from the page before.
        if (i > 0)
            f.next();
        QCOMPARE(f.currentId(), ids[i]);
        // Help is visible on every page but enabled only on the first. Finish is both visible and
        // enabled only on the last.
        QCOMPARE(help->isVisible(), true);
        QCOMPARE(help->isEnabled(), i == 0);
        QCOMPARE(finish->isVisible() && finish->isEnabled(), i == ids.size() - 1);
    }
    // Back on the first page, Help works again and shows the help box.
    while (f.currentId() != ids[0])
        f.back();
    QVERIFY(help->isEnabled());
    QVERIFY(rec.boxes.isEmpty());
    // Clicking Help must record exactly one box, titled HELP, with the text about README.pdf.
    help->click();
    QCOMPARE(rec.boxes, (QList<Box>{{"HELP", "Please check the README.pdf file for detailed instructions"}}));
    f.close();
}

void FormTest::buttonsReachTheirSlots()
{
    WorkDir wd;
    RecordingForm f;
    // Seventeen buttons, each paired with the one slot its click must run. A click must record
    // exactly that name, so a button wired to two slots, or to none, fails.
    const QList<QPair<QAbstractButton*, QString>> table = {
        {f.pushButton1, "InsertZeros"},       {f.radioButton3, "BrukerButtonClicked"},
        {f.radioButton4_2, "VarianButtonClicked"}, {f.pushButton12, "SaveBruk2Pipe"},
        {f.pushButton4, "Bruk2Pipe"},         {f.pushButton6, "SavePlane1"},
        {f.pushButton5, "ProcPlane1"},        {f.pushButton7, "NMRDraw"},
        {f.pushButton8, "SaveProc1D"},        {f.pushButton9, "Proc1D"},
        {f.radioButton5, "radioButton5_clicked"}, {f.radioButton4, "radioButton4_clicked"},
        {f.pushButton2, "ConvertMDD"},        {f.pushButton14, "CreateMDDScript"},
        {f.pushButton3, "Reconstruct"},       {f.pushButton10, "SaveIndirect"},
        {f.pushButton11, "ProcIndirect"},
    };
    for (const auto& [button, slot] : table) {
        f.calls.clear();
        button->click();
        QCOMPARE(f.calls, QStringList{slot});
    }
    // Every other button of the form is one of the wizard's own.
    QSet<QAbstractButton*> wizardButtons;
    for (auto which : {QWizard::BackButton, QWizard::NextButton, QWizard::CommitButton, QWizard::FinishButton,
                       QWizard::CancelButton, QWizard::HelpButton, QWizard::CustomButton1, QWizard::CustomButton2,
                       QWizard::CustomButton3})
        wizardButtons.insert(f.button(which));
    int formButtons = 0;
    for (QAbstractButton* b : f.findChildren<QAbstractButton*>())
        if (!wizardButtons.contains(b))
            ++formButtons;
    // Apart from the wizard's own, the form holds exactly the buttons in the table, so a new
    // button needs its own row.
    QCOMPARE(formButtons, table.size());

    // The wizard's Help button runs help().
    f.calls.clear();
    // With HaveHelpButton on, the wizard's own Help button must reach help().
    f.setOption(QWizard::HaveHelpButton, true);
    f.button(QWizard::HelpButton)->click();
    QCOMPARE(f.calls, QStringList{"help"});
}

void FormTest::endingTheEventLoop_data()
{
    QTest::addColumn<int>("which");
    // which holds a QWizard::WizardButton value as an int. -1 stands for closing the window
    // instead of clicking.
    QTest::newRow("Finish on the last page") << int(QWizard::FinishButton);
    QTest::newRow("Cancel on the first page") << int(QWizard::CancelButton);
    QTest::newRow("closing the window") << -1;
}

void FormTest::endingTheEventLoop()
{
    QFETCH(int, which);
    WorkDir wd;
    Recorder rec;
    bool clicked = false;
    // The zero-delay timer fires once the loop started by RunWizard is processing events. The
    // lambda then finds the form that RunWizard made among the top-level widgets. A failed QVERIFY
    // inside it returns from the lambda only, so clicked stays false and the check after the loop
    // fails.
    QTimer::singleShot(0, [&] {
        frmmdd* form = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = qobject_cast<frmmdd*>(w))
                form = f;
        QVERIFY(form);
        QVERIFY(form->isVisible());
        // Finish is used on the last page, so the lambda steps there first. Cancel and closing
        // happen on the first page.
        if (which == QWizard::FinishButton)
            while (form->currentId() != form->pageIds().last())
                form->next();
        if (which < 0)
            form->close();
        else
            form->button(QWizard::WizardButton(which))->click();
        clicked = true;
    });
    // A safety net so that a loop that does not end fails the test.
    bool timedOut = false;
    // If the loop never ends, the guard ends it after 20 seconds with 99. timedOut and the result
    // check then both fail.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(99);
    });
    guard.start(20000);
    // RunWizard returns the loop's exit code, which must be 0 for all three endings.
    const int result = RunWizard(*qApp);
    QVERIFY(clicked);
    QVERIFY(!timedOut);
    QCOMPARE(result, 0);
    // The form is gone with the loop.
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<frmmdd*>(w));
}

void FormTest::tabFollowsTheLayout_data()
{
    // The inputs and buttons of each page, top to bottom and left to right.
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("order");
    // page is compared with currentId(), and next() is called until the wizard reaches it.
    QTest::newRow("step 1") << 1
                            << QStringList{"radioButton3", "radioButton4_2", "leInputSer", "leVDlist", "leOutSer",
                                           "pushButton1"};
    QTest::newRow("step 2") << 2 << QStringList{"textEdit1", "pushButton12", "pushButton4"};
    QTest::newRow("step 3") << 3 << QStringList{"textEdit4", "pushButton6", "pushButton5", "pushButton7"};
    QTest::newRow("step 4") << 4 << QStringList{"textEdit6", "pushButton8", "pushButton9"};
    QTest::newRow("step 5") << 5
                            << QStringList{"radioButton5", "radioButton4", "lineEdit6", "lineEdit7", "lineEdit18",
                                           "lineEdit19", "lineEdit8", "pushButton2"};
    QTest::newRow("step 6") << 6
                            << QStringList{"textEdit2", "lineEdit20", "lineEdit23", "lineEdit21", "lineEdit24",
                                           "lineEdit22", "lineEdit25", "lineEdit26", "lineEdit27", "pushButton14"};
    QTest::newRow("step 7") << 7 << QStringList{"lineEdit8_2", "lineEdit9", "lineEdit10", "pushButton3"};
    QTest::newRow("step 8") << 8 << QStringList{"textEdit3", "pushButton10", "pushButton11"};
}

// Tab walks the inputs and buttons of the page shown in the order of the
// layout and, past the last one and the wizard's own buttons, comes back
// to the first; Shift+Tab walks the same way back.
void FormTest::tabFollowsTheLayout()
{
    QFETCH(int, page);
    QFETCH(QStringList, order);
    WorkDir wd;
    frmmdd f;
    f.show();
    f.activateWindow();
    // Key clicks only move focus in the active window, so the test waits until the form is active.
    QVERIFY(QTest::qWaitForWindowActive(&f));
    while (f.currentId() < page)
        f.next();
    // The script editors take Tab as text; for the walk they hand it on.
    for (QTextEdit* editor : f.findChildren<QTextEdit*>())
        editor->setTabChangesFocus(true);

    // Gives an empty string when no widget has focus, which matches no name in order.
    const auto focused = [] {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    };
    // Presses key until the focus is on a widget of the page, at most 20
    // times; returns that widget's name.
    const auto pressToPage = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            if (order.contains(focused()))
                return focused();
        }
        return QString();
    };

    // The walk starts on the first listed widget, placed there directly rather than by a key
    // press.
    Find(f, qPrintable(order.first()))->setFocus(Qt::OtherFocusReason);
    QCOMPARE(focused(), order.first());
    // One press from each widget to the next; from the last one through
    // the wizard's buttons back to the first.
    QStringList forward{order.first()};
    // Each single Tab press must land on the next name. For step 7 that is lineEdit8_2, lineEdit9,
    // lineEdit10, then pushButton3.
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward << focused();
    }
    forward << pressToPage(Qt::Key_Tab, Qt::NoModifier);
    // Step 7 expects lineEdit8_2, lineEdit9, lineEdit10, pushButton3 and then lineEdit8_2 again
    // after passing the wizard's buttons.
    QCOMPARE(forward, order + QStringList{order.first()});

    QStringList backward{order.first()};
    // From the first widget, Shift+Tab passes back through the wizard's buttons to the last input.
    // Each further press then steps one widget toward the top.
    backward << pressToPage(Qt::Key_Backtab, Qt::ShiftModifier);
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward << focused();
    }
    // For step 2 this gives textEdit1, pushButton4, pushButton12, textEdit1.
    QStringList reversed{order.first()};
    for (qsizetype i = order.size() - 1; i >= 0; --i)
        reversed << order[i];
    QCOMPARE(backward, reversed);
    f.close();
}

// QTEST_MAIN creates the QApplication and runs FormTest's slots. The moc include that follows is
// needed because FormTest declares Q_OBJECT inside this .cpp file.
QTEST_MAIN(FormTest)
#include "form_test.moc"

// The services that the wizard's steps share: shell quoting and command
// lines, the shell runner and its wait status, saving scripts, filling
// script editors and debug lines.
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

#include "services.h"
#include "wizard_testing.h"

class ServicesTest : public QObject
{
    Q_OBJECT

private slots:
    void shellQuote_data();
    void shellQuote();
    void quotedValuesReachTheProgramUnchanged();
    void commandLine();
    void refusedCharacters_data();
    void refusedCharacters();
    void refusedCharactersAreThoseTheEditorsChange();
    void expandHome_data();
    void expandHome();
    void expandHomeWithoutHome();
    void runShellReturnsTheWaitStatus();
    void runShellGoesThroughItsHandler();
    void informationGoesThroughItsHandler();
    void saveScriptFile();
    void saveScriptFileFailure_data();
    void saveScriptFileFailure();
    void saveEditor();
    void editorPieces();
    void debugLineIsNoFormat();
};

void ServicesTest::shellQuote_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("cshWord");
    QTest::newRow("plain name") << "ser.sp" << "ser.sp" << "ser.sp";
    QTest::newRow("every plain sign") << "aZ09_@%+=:,./-" << "aZ09_@%+=:,./-" << "aZ09_@%+=:,./-";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("blank") << "my file" << "'my file'" << "'my file'";
    QTest::newRow("command separator") << "x;rm -rf y" << "'x;rm -rf y'" << "'x;rm -rf y'";
    QTest::newRow("variable") << "$HOME" << "'$HOME'" << "'$HOME'";
    QTest::newRow("command substitution") << "`id`$(id)" << "'`id`$(id)'" << "'`id`$(id)'";
    QTest::newRow("glob") << "*.fid" << "'*.fid'" << "'*.fid'";
    QTest::newRow("tilde") << "~/ser" << "'~/ser'" << "'~/ser'";
    QTest::newRow("single quote") << "it's" << "'it'\\''s'" << "'it'\\''s'";
    QTest::newRow("history sign") << "ser!1!" << "'ser!1!'" << "'ser\\!1\\!'";
    QTest::newRow("line break") << "a\nb" << "'a\nb'" << "'a\nb'";
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("spé") << QString::fromUtf8("'spé'")
                                      << QString::fromUtf8("'spé'");
}

void ServicesTest::shellQuote()
{
    QFETCH(QString, value);
    QFETCH(QString, word);
    QFETCH(QString, cshWord);
    QCOMPARE(ShellQuote(value), word);
    QCOMPARE(CshQuote(value), cshWord);
}

void ServicesTest::quotedValuesReachTheProgramUnchanged()
{
    WorkDir wd;
    const QStringList values = {"plain", "two  blanks", "it's \"quoted\"", "$HOME `id` $(id) ; | & > <",
                                "*.fid ?", "~", "a\nb", "-n", "x; touch pwned", QString::fromUtf8("café €")};
    for (const QString& value : values) {
        const int status = RunShell(CommandLine("printf %s", {value}) + " > out.txt");
        QCOMPARE(status, 0);
        // In the system's file-name encoding, as a file name reaches open().
        QCOMPARE(wd.read("out.txt"), QFile::encodeName(value));
    }
    // Nothing of the values ran.
    QVERIFY(!QFileInfo::exists(wd.path("pwned")));
}

void ServicesTest::commandLine()
{
    // Values follow the command after single blanks; an empty value leaves
    // its place empty.
    QCOMPARE(CommandLine("tollikan", {"ser", "vdlist", "ser.sp", "2048"}),
             QStringLiteral("tollikan ser vdlist ser.sp 2048"));
    QCOMPARE(CommandLine("lorrimac", {"ft/test_nus1.dat", "mdd_out", "0.4", "0.1", ""}),
             QStringLiteral("lorrimac ft/test_nus1.dat mdd_out 0.4 0.1 "));
    QCOMPARE(CommandLine("fennick", {"a", "", "0", ""}), QStringLiteral("fennick a  0 "));
    QCOMPARE(CommandLine("chmod +x", {"run me.sh"}), QStringLiteral("chmod +x 'run me.sh'"));
    QCOMPARE(CommandLine("./proc1d.com", {}), QStringLiteral("./proc1d.com"));
}

void ServicesTest::refusedCharacters_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain") << "ser.sp" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("shell signs") << "it's \"$HOME\" `id`; a|b & ! ~ *" << false;
    QTest::newRow("non-ASCII") << QString::fromUtf8("s\u00e9r\u20ac") << false;
    QTest::newRow("other spaces and marks")
        << QString::fromUtf8("a\u3000b\u2007c\u202fd\ufeffe\ufffcf\u00adg") << false;
    QTest::newRow("line break") << "ser.sp\ntouch x" << true;
    QTest::newRow("line break at the end") << "ser.sp\n" << true;
    QTest::newRow("carriage return") << "a\rb" << true;
    QTest::newRow("tab") << "a\tb" << true;
    QTest::newRow("NUL") << QString(QChar(0)) << true;
    QTest::newRow("escape") << "\x1b[2J" << true;
    QTest::newRow("DEL") << "a\x7f" << true;
    QTest::newRow("next line (C1)") << QString::fromUtf8("a\u0085b") << true;
    // What the script editors' plain text turns into a line break or a blank.
    QTest::newRow("line separator") << QString::fromUtf8("ser.sp\u2028touch x #") << true;
    QTest::newRow("paragraph separator") << QString::fromUtf8("ser.sp\u2029touch x #") << true;
    QTest::newRow("no-break space") << QString::fromUtf8("ser\u00a0x.sp") << true;
    QTest::newRow("frame marks") << QString::fromUtf8("a\ufdd0b") << true;
    QTest::newRow("frame end mark") << QString::fromUtf8("a\ufdd1b") << true;
}

void ServicesTest::refusedCharacters()
{
    // A refusal names the first field that holds a refused character by its
    // label, on one line.
    QFETCH(QString, value);
    QFETCH(bool, refused);
    QCOMPARE(HasRefusedCharacter(value), refused);
    Recorder rec;
    QLabel first("First"), second("Two\nlines"), third("Third");
    QLineEdit plain("plain"), field(value), later("x\ny");
    QCOMPARE(RefuseFieldCharacters(nullptr, "Caption", {{&first, &plain}, {&second, &field}, {&third, &later}}),
             true);
    const QString named = refused ? "Two lines" : "Third";
    QCOMPARE(rec.boxes, (QList<Box>{{"Caption", "The field \"" + named +
                                                    "\" holds a line break, a no-break space or another character that the scripts "
                                                    "cannot carry as typed\n"
                                                    "Nothing was run or written"}}));
    rec.boxes.clear();
    QCOMPARE(RefuseFieldCharacters(nullptr, "Caption", {{&first, &plain}, {&second, &field}}), refused);
    QCOMPARE(rec.boxes.size(), refused ? 1 : 0);
    QVERIFY(rec.commands.isEmpty());
}

void ServicesTest::refusedCharactersAreThoseTheEditorsChange()
{
    // Every character of the Basic Multilingual Plane (surrogates aside),
    // each between two letters, through the plain text of both kinds of
    // script editor: a control character or one that comes back changed is
    // refused, and every other one is not.
    QString text;
    QList<char16_t> tried;
    for (char32_t u = 0; u <= 0xffff; ++u) {
        if (QChar::isSurrogate(u))
            continue;
        tried << char16_t(u);
        text += QLatin1Char('a') + QChar(char16_t(u));
    }
    text += QLatin1Char('a');
    QTextEdit rich;
    QPlainTextEdit plain;
    rich.setPlainText(text);
    plain.setPlainText(text);
    const QString fromRich = rich.toPlainText();
    const QString fromPlain = plain.toPlainText();
    QCOMPARE(fromRich.size(), text.size());
    QCOMPARE(fromPlain.size(), text.size());
    QList<char16_t> changed;
    QList<char16_t> wrong;
    for (qsizetype i = 0; i < tried.size(); ++i) {
        const qsizetype at = 2 * i + 1;
        const QChar c = text[at];
        const bool altered = fromRich[at] != c || fromPlain[at] != c;
        if (altered && c.category() != QChar::Other_Control)
            changed << c.unicode();
        if (HasRefusedCharacter(QString(c)) != (altered || c.category() == QChar::Other_Control))
            wrong << c.unicode();
    }
    QCOMPARE(wrong, QList<char16_t>());
    QCOMPARE(changed, (QList<char16_t>{0x00a0, 0x2028, 0x2029, 0xfdd0, 0xfdd1}));
}

void ServicesTest::expandHome_data()
{
    // @HOME@ stands for HOME, @ME@ and @MINE@ for the login name and home
    // folder of the user running the test.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expanded");
    QTest::newRow("~ alone") << "~" << "@HOME@";
    QTest::newRow("~/") << "~/" << "@HOME@/";
    QTest::newRow("~/name") << "~/exp/ft/test_nus1.dat" << "@HOME@/exp/ft/test_nus1.dat";
    QTest::newRow("~user alone") << "~@ME@" << "@MINE@";
    QTest::newRow("~user/name") << "~@ME@/nuslist" << "@MINE@/nuslist";
    QTest::newRow("unknown user") << "~no_such_user_q7/nuslist" << "~no_such_user_q7/nuslist";
    QTest::newRow("~~") << "~~/x" << "~~/x";
    QTest::newRow("~ inside") << "exp/~/x" << "exp/~/x";
    QTest::newRow("~ at the end") << "x~" << "x~";
    QTest::newRow("./~") << "./~/x" << "./~/x";
    QTest::newRow("blank before ~") << " ~/x" << " ~/x";
    QTest::newRow("second ~ stays") << "~/a~/~b" << "@HOME@/a~/~b";
    QTest::newRow("plain") << "ser.sp" << "ser.sp";
    QTest::newRow("empty") << "" << "";
}

void ServicesTest::expandHome()
{
    QFETCH(QString, name);
    QFETCH(QString, expanded);
    const Account me = CurrentAccount();
    QVERIFY(!me.name.isEmpty());
    HomeDir home;
    const auto fill = [&](QString text) {
        return text.replace("@HOME@", home.path()).replace("@MINE@", me.home).replace("@ME@", me.name);
    };
    QCOMPARE(ExpandHome(fill(name)), fill(expanded));
}

void ServicesTest::expandHomeWithoutHome()
{
    // Without HOME, a bare "~" stays as it was typed; "~name" still names
    // that user's home.
    const Account me = CurrentAccount();
    HomeDir home;
    qunsetenv("HOME");
    QCOMPARE(ExpandHome("~/x"), QStringLiteral("~/x"));
    QCOMPARE(ExpandHome("~"), QStringLiteral("~"));
    QCOMPARE(ExpandHome("~" + me.name + "/x"), me.home + "/x");
}

void ServicesTest::runShellReturnsTheWaitStatus()
{
    WorkDir wd;
    QCOMPARE(RunShell("true"), 0);
    QCOMPARE(RunShell("exit 1"), 256);
    QCOMPARE(RunShell("exit 3"), 3 * 256);
    // The command runs in the working directory and is waited for.
    QCOMPARE(RunShell("sleep 0.1; echo done > here.txt"), 0);
    QCOMPARE(wd.read("here.txt"), QByteArray("done\n"));
}

void ServicesTest::runShellGoesThroughItsHandler()
{
    WorkDir wd;
    {
        Recorder rec;
        rec.answer = [](const QByteArray& command) { return command.startsWith("fail") ? 512 : 0; };
        QCOMPARE(RunShell("touch made.txt"), 0);
        QCOMPARE(RunShell(QString::fromUtf8("fail café")), 512);
        QCOMPARE(rec.commands, (QList<QByteArray>{"touch made.txt", "fail caf\xc3\xa9"}));
        QVERIFY(!QFileInfo::exists(wd.path("made.txt")));
    }
    // Without the recorder the shell runs again.
    QCOMPARE(RunShell("touch made.txt"), 0);
    QVERIFY(QFileInfo::exists(wd.path("made.txt")));
}

void ServicesTest::informationGoesThroughItsHandler()
{
    Recorder rec;
    ShowInformation(nullptr, "Caption %s", "Text\n%n");
    QCOMPARE(rec.boxes, (QList<Box>{{"Caption %s", "Text\n%n"}}));
    // Replacing the handler hands back the one before.
    InformationHandler mine = [](QWidget*, const QString&, const QString&) {};
    InformationHandler before = SetInformationHandler(mine);
    QVERIFY(bool(before));
    before(nullptr, "again", "");
    QCOMPARE(rec.boxes.size(), 2);
    SetInformationHandler(before);
}

void ServicesTest::saveScriptFile()
{
    WorkDir wd;
    Recorder rec;
    rec.answer = [](const QByteArray& command) { return std::system(command.constData()); };
    wd.write("fid_sp.com", QByteArray(500, 'x'));  // a longer, older file
    const QString text = QString::fromUtf8("#!/bin/csh\n# café € \\\nlast line without break");
    QVERIFY(SaveScriptFile(nullptr, "fid_sp.com", text));

    // Exactly the text in the system's file-name encoding, as the names in
    // it reach open(), nothing added; the old content is gone.
    QCOMPARE(wd.read("fid_sp.com"), QByteArray("#!/bin/csh\n# caf\xc3\xa9 \xe2\x82\xac \\\nlast line without break"));
    QCOMPARE(rec.commands, (QList<QByteArray>{"chmod +x fid_sp.com"}));
    QVERIFY(QFileInfo(wd.path("fid_sp.com")).isExecutable());
    QVERIFY(rec.boxes.isEmpty());

    // A name from a field is quoted for chmod; an empty text gives an empty
    // file that is still made executable.
    rec.commands.clear();
    QVERIFY(SaveScriptFile(nullptr, "my run.sh", ""));
    QCOMPARE(wd.read("my run.sh"), QByteArray());
    QCOMPARE(rec.commands, (QList<QByteArray>{"chmod +x 'my run.sh'"}));
    QVERIFY(QFileInfo(wd.path("my run.sh")).isExecutable());

    // A non-ASCII name: the file made executable is the one written.
    QVERIFY(SaveScriptFile(nullptr, QString::fromUtf8("rün€.sh"), "text"));
    QVERIFY(QFileInfo(wd.path(QString::fromUtf8("rün€.sh"))).isExecutable());
}

void ServicesTest::saveScriptFileFailure_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("a directory") << "plane1.com";
    QTest::newRow("empty name") << "";
    QTest::newRow("missing folder") << "no/such/proc1d.com";
}

void ServicesTest::saveScriptFileFailure()
{
    QFETCH(QString, name);
    WorkDir wd;
    QVERIFY(QDir(wd.dir.path()).mkdir("plane1.com"));
    Recorder rec;
    QVERIFY(!SaveScriptFile(nullptr, name, "text"));
    QCOMPARE(rec.boxes, (QList<Box>{{"Could not save file", name + "\nCheck your permissions"}}));
    QVERIFY(rec.commands.isEmpty());
}

void ServicesTest::saveEditor()
{
    WorkDir wd;
    Recorder rec;
    QTextEdit editor;
    editor.setAcceptRichText(false);
    SetEditorText(&editor, "#!/bin/csh\n\n<b>not bold</b> & more");
    AppendParagraph(&editor, "last");
    const std::optional<QString> saved = SaveEditor(nullptr, &editor, "proc_indirect.com");
    QVERIFY(saved);
    QCOMPARE(*saved, QStringLiteral("#!/bin/csh\n\n<b>not bold</b> & more\nlast"));
    QCOMPARE(wd.read("proc_indirect.com"), saved->toLatin1());
    QCOMPARE(rec.commands, (QList<QByteArray>{"chmod +x proc_indirect.com"}));

    // On failure nothing is returned, only the box is shown.
    QVERIFY(QDir(wd.dir.path()).mkdir("fid_sp.com"));
    rec.commands.clear();
    QVERIFY(!SaveEditor(nullptr, &editor, "fid_sp.com"));
    QCOMPARE(rec.boxes, (QList<Box>{{"Could not save file", "fid_sp.com\nCheck your permissions"}}));
    QVERIFY(rec.commands.isEmpty());
}

void ServicesTest::editorPieces()
{
    QTextEdit editor;
    editor.setAcceptRichText(false);
    // The first piece replaces the text; each further piece starts a new
    // line; line breaks inside a piece stand as written.
    editor.setPlainText("old text");
    SetEditorText(&editor, "#!/bin/csh");
    AppendParagraph(&editor, "\n\n# comment");
    AppendParagraph(&editor, "<b>tag</b> &amp; \\");
    AppendParagraph(&editor, "");
    AppendParagraph(&editor, "end\n");
    QCOMPARE(editor.toPlainText(),
             QStringLiteral("#!/bin/csh\n\n\n# comment\n<b>tag</b> &amp; \\\n\nend\n"));

    // Appending to an empty editor adds no empty first line.
    QTextEdit empty;
    AppendParagraph(&empty, "first");
    AppendParagraph(&empty, "second");
    QCOMPARE(empty.toPlainText(), QStringLiteral("first\nsecond"));

    // A piece appended while bold is switched on is bold, and only that piece.
    QTextEdit bold;
    SetEditorText(&bold, "plain");
    bold.setFontWeight(QFont::Bold);
    AppendParagraph(&bold, "bold");
    bold.setFontWeight(QFont::Normal);
    AppendParagraph(&bold, "plain again");
    QCOMPARE(bold.toPlainText(), QStringLiteral("plain\nbold\nplain again"));
    const QTextDocument* doc = bold.document();
    auto weightOf = [&](int block) {
        QTextCursor c(doc->findBlockByNumber(block));
        c.movePosition(QTextCursor::NextCharacter);
        return c.charFormat().fontWeight();
    };
    QVERIFY(weightOf(0) != QFont::Bold);
    QCOMPARE(weightOf(1), int(QFont::Bold));
    QVERIFY(weightOf(2) != QFont::Bold);
}

void ServicesTest::debugLineIsNoFormat()
{
    QTest::ignoreMessage(QtDebugMsg, "100% done %s %n %d");
    DebugLine("100% done %s %n %d");
    QTest::ignoreMessage(QtDebugMsg, "sys=256");
    DebugLine(QStringLiteral("sys=%1").arg(256));
}

QTEST_MAIN(ServicesTest)
#include "services_test.moc"

/*
 * Implements the services shared by the wizard's steps. Information boxes and shell commands each
 * go through a handler kept in a function-local static slot; the handler is used when one is set,
 * and otherwise the code falls back to QMessageBox::information or std::system. The quoting
 * helpers build shell words and command lines, and the refusal helpers check field and parameter
 * values, showing one box that names the first value refused. SaveScriptFile writes a script and
 * then runs chmod through RunShell, so a recording shell handler sees that command too. The editor
 * helpers replace or extend the script editors' text as plain text.
 */
#include "services.h"

#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <cstdlib>
#include <pwd.h>
#include <utility>

namespace {

InformationHandler& InformationSlot()
{
    // A function-local static exists from its first use on, whatever the order of static
    // initialization; it stays empty until SetInformationHandler stores a handler.
    static InformationHandler handler;
    return handler;
}

ShellHandler& ShellSlot()
{
    static ShellHandler handler;
    return handler;
}

// Only ASCII letters and digits count here, so a value holding "é" or a blank is not plain and
// gets quoted.
bool IsPlainChar(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    switch (u) {
    case '_': case '@': case '%': case '+': case '=': case ':': case ',': case '.': case '/': case '-':
        return true;
    default:
        return false;
    }
}

// The box that refuses a value: what names it, reason says why.
void ShowRefusal(QWidget* parent, const QString& caption, const QString& what, const QString& reason)
{
    // The last line always stands on its own: "What reason" and then "Nothing was run or written"
    // after a line break.
    ShowInformation(parent, caption, what + QLatin1Char(' ') + reason + QStringLiteral("\nNothing was run or written"));
}

} // namespace

void ShowInformation(QWidget* parent, const QString& caption, const QString& text)
{
    // An empty std::function tests false, which is how an empty handler brings back the real
    // message box.
    if (const InformationHandler& handler = InformationSlot())
        handler(parent, caption, text);
    else
        QMessageBox::information(parent, caption, text);
}

InformationHandler SetInformationHandler(InformationHandler handler)
{
    // std::exchange stores the new handler and returns the old one, which lets a caller such as
    // Recorder put it back in its destructor.
    return std::exchange(InformationSlot(), std::move(handler));
}

int RunShell(const QString& command)
{
    // Encoding comes before the handler check, so a handler receives the same bytes that system()
    // would.
    const QByteArray bytes = QFile::encodeName(command);
    if (const ShellHandler& handler = ShellSlot())
        return handler(bytes);
    return std::system(bytes.constData());
}

ShellHandler SetShellHandler(ShellHandler handler)
{
    return std::exchange(ShellSlot(), std::move(handler));
}

QString ShellQuote(const QString& value)
{
    bool plain = true;
    for (QChar c : value)
        plain = plain && IsPlainChar(c);
    if (plain)
        return value;
    QString quoted = value;
    // Inside single quotes nothing is special except the quote itself, which is closed, escaped
    // and reopened: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString CshQuote(const QString& value)
{
    // The replacement runs after quoting, and "!" is never plain, so a!b becomes 'a\!b'.
    return ShellQuote(value).replace(QLatin1Char('!'), QLatin1String("\\!"));
}

QString CommandLine(const QString& command, const QStringList& values)
{
    QString line = command;
    for (const QString& value : values)
        line += QLatin1Char(' ') + ShellQuote(value);
    return line;
}

bool HasRefusedCharacter(const QString& text)
{
    for (QChar c : text) {
        // The Other_Control category covers the C0 and C1 sets and DEL, which include tab, line
        // feed and carriage return.
        if (c.category() == QChar::Other_Control)
            return true;
        switch (c.unicode()) {
        case 0x00a0:  // no-break space
        case 0x2028:  // line separator
        case 0x2029:  // paragraph separator
        case 0xfdd0:  // beginning of a frame in a text document
        case 0xfdd1:  // end of a frame
            return true;
        default:
            break;
        }
    }
    return false;
}

void RefuseField(QWidget* parent, const QString& caption, const QLabel* label, const QString& reason)
{
    ShowRefusal(parent, caption,
                QStringLiteral("The field \"") + label->text().replace(QLatin1Char('\n'), QLatin1Char(' ')) +
                    QLatin1Char('"'),
                reason);
}

bool RefuseFieldCharacters(QWidget* parent, const QString& caption, std::initializer_list<LabelledField> fields)
{
    for (const LabelledField& f : fields) {
        if (!HasRefusedCharacter(f.field->text()))
            continue;
        RefuseField(parent, caption, f.label,
                    QStringLiteral("holds a line break, a no-break space or another character that the scripts "
                                   "cannot carry as typed"));
        return true;
    }
    return false;
}

bool RefuseParameterValue(QWidget* parent, const QString& caption, const QString& parameter, const QString& file,
                          const QByteArray& value)
{
    const QString text = QFile::decodeName(value);
    // A round trip back to bytes catches values whose bytes are not text of the file-name
    // encoding: they decode to something that encodes differently.
    if (!HasRefusedCharacter(text) && QFile::encodeName(text) == value)
        return false;
    ShowRefusal(parent, caption,
                QStringLiteral("The parameter \"") + parameter + QStringLiteral("\" of the file \"") + file +
                    QLatin1Char('"'),
                QStringLiteral("holds a line break, a no-break space or another character that the scripts "
                               "cannot carry unchanged"));
    return true;
}

QString ExpandHome(const QString& name)
{
    if (!name.startsWith(QLatin1Char('~')))
        return name;
    // For "~name/x" the slash is at 5, so the user is "name" and "/x" is appended to that user's
    // home. For a bare "~" the end is the size, 1, so the user is empty and HOME alone is
    // returned.
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    const qsizetype end = slash < 0 ? name.size() : slash;
    const QString user = name.mid(1, end - 1);
    QByteArray home;
    if (user.isEmpty()) {
        home = qgetenv("HOME");
    } else if (const passwd* entry = getpwnam(QFile::encodeName(user).constData())) {
        home = entry->pw_dir;
    }
    if (home.isEmpty())
        return name;
    return QFile::decodeName(home) + name.mid(end);
}

bool SaveScriptFile(QWidget* parent, const QString& fileName, const QString& text)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ShowInformation(parent, QStringLiteral("Could not save file"),
                        fileName + QStringLiteral("\nCheck your permissions"));
        return false;
    }
    // A file that could be opened but not written in full (a full disk) is
    // not saved either: same box, and the caller goes no further.
    const QByteArray bytes = QFile::encodeName(text);
    // The flush makes buffered bytes reach the disk here, so a full disk fails now; error() after
    // close also catches a failure during close.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        ShowInformation(parent, QStringLiteral("Could not save file"),
                        fileName + QStringLiteral("\nCheck your permissions"));
        return false;
    }
    // The status of chmod is not checked; once the text is written, the result is true.
    RunShell(CommandLine(QStringLiteral("chmod +x"), {fileName}));
    return true;
}

std::optional<QString> SaveEditor(QWidget* parent, QTextEdit* editor, const QString& fileName)
{
    const QString text = editor->toPlainText();
    if (!SaveScriptFile(parent, fileName, text))
        return std::nullopt;
    return text;
}

void SetEditorText(QTextEdit* editor, const QString& text)
{
    editor->setPlainText(text);
}

void AppendParagraph(QTextEdit* editor, const QString& text)
{
    // A cursor on the document is separate from the editor's own, so the user's cursor and
    // selection stay where they are.
    QTextCursor cursor(editor->document());
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = editor->currentCharFormat();
    // A new block is inserted only in a document that already has text, so the first paragraph
    // does not begin with an empty line.
    if (!editor->document()->isEmpty())
        cursor.insertBlock(cursor.blockFormat(), format);
    cursor.insertText(text, format);
}

void DebugLine(const QString& text)
{
    qDebug("%s", qUtf8Printable(text));
}

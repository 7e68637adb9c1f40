// Services that every step of the wizard shares: information boxes, shell
// commands, command lines, saving scripts and filling script editors.
//
// Information boxes and shell commands go through replaceable handlers so
// that tests can record them (and answer for the shell) without opening
// windows or running programs.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <optional>

class QLabel;
class QLineEdit;
class QTextEdit;
class QWidget;

// ---- Information boxes -------------------------------------------------

using InformationHandler =
    std::function<void(QWidget* parent, const QString& caption, const QString& text)>;

// Shows an information box with the standard OK button and returns when it
// is closed.
void ShowInformation(QWidget* parent, const QString& caption, const QString& text);

// Replaces the handler of ShowInformation and returns the previous one; an
// empty handler restores the message box.
InformationHandler SetInformationHandler(InformationHandler handler);

// ---- Shell commands ----------------------------------------------------

using ShellHandler = std::function<int(const QByteArray& command)>;

// Runs command through the shell, waits for it and returns the wait status
// as system() gives it: 0 for success, the exit status times 256 for a
// command that exits, -1 when no shell could start. The command goes to the
// shell in the system's file-name encoding (QFile::encodeName), so that the
// names on it are those of the files the user named.
int RunShell(const QString& command);

// Replaces the handler of RunShell and returns the previous one; an empty
// handler restores system().
ShellHandler SetShellHandler(ShellHandler handler);

// ---- Command lines -----------------------------------------------------

// Returns value as one shell word: unchanged when it is plain (letters,
// digits and _@%+=:,./-, or empty), else in single quotes.
QString ShellQuote(const QString& value);

// Returns value as one word of a csh script: as ShellQuote, with every "!"
// written "\!", since csh takes "!" for a history reference even inside
// single quotes.
QString CshQuote(const QString& value);

// Builds "command value1 value2 ...": command as it stands, then every value
// after one blank, quoted by ShellQuote. An empty value leaves its place
// empty (two blanks in a row, or a blank at the end).
QString CommandLine(const QString& command, const QStringList& values);

// ---- Field values ------------------------------------------------------

// A field of the form with the label that names it.
struct LabelledField {
    const QLabel* label;
    const QLineEdit* field;
};

// Whether text holds a character that a field must not hold: a control
// character (a line break, a carriage return, a tab, an escape or any other
// character of the C0 and C1 sets, or DEL), or one that the plain text of
// the script editors turns into another: the line and paragraph separators
// U+2028 and U+2029 and the frame marks U+FDD0 and U+FDD1 become line
// breaks, the no-break space U+00A0 becomes a blank.
bool HasRefusedCharacter(const QString& text);

// Shows the box caption that refuses the value of the field that label
// names: "The field", the label in double quotes (a label of two lines on
// one), reason, and a last line saying that nothing was run or written.
void RefuseField(QWidget* parent, const QString& caption, const QLabel* label, const QString& reason);

// Checks the fields whose values go onto a command line or into a script:
// a value with a line break could end a line of a script, or a comment, and
// run the rest as a command, and a value that a script editor changes would
// name another file. When one holds a character of HasRefusedCharacter,
// shows the box caption naming the first of them by its label and returns
// true; the caller then runs and writes nothing.
bool RefuseFieldCharacters(QWidget* parent, const QString& caption, std::initializer_list<LabelledField> fields);

// Checks a value that a script takes from a parameter file, given as the
// bytes that the file holds. The script carries the value in the system's
// file-name encoding (QFile::decodeName); the value is refused when it
// holds a character of HasRefusedCharacter there, or when its bytes are no
// text of that encoding and would reach the script as other bytes. Then
// shows the box caption naming the parameter and the file and returns
// true; the caller then runs and writes nothing.
bool RefuseParameterValue(QWidget* parent, const QString& caption, const QString& parameter, const QString& file,
                          const QByteArray& value);

// ---- File names --------------------------------------------------------

// Expands a leading "~" as the shell does: "~" alone or before a "/" is
// the home folder of HOME, "~name" (up to the first "/") the home folder of
// the user "name". Nothing else in name is expanded. Without HOME, or for
// an unknown user, name stays as it is.
QString ExpandHome(const QString& name);

// ---- Scripts -----------------------------------------------------------

// Writes text to fileName in the working directory (created or emptied),
// in the system's file-name encoding like the commands of RunShell, since
// the names in a script go to the programs it starts; then runs
// "chmod +x" on it. When the file cannot be opened it
// shows the box "Could not save file" with the file name and "Check your
// permissions", writes nothing and returns false; when the text cannot be
// written in full it shows the same box, runs no chmod and returns false.
bool SaveScriptFile(QWidget* parent, const QString& fileName, const QString& text);

// Saves the plain text of editor as fileName by SaveScriptFile. Returns the
// text saved, or nothing when the file could not be opened.
std::optional<QString> SaveEditor(QWidget* parent, QTextEdit* editor, const QString& fileName);

// ---- Script editors ----------------------------------------------------

// Replaces the whole text of editor by text, as plain text.
void SetEditorText(QTextEdit* editor, const QString& text);

// Appends text to editor as a new paragraph (it starts on a new line), as
// plain text in the editor's current character format; line breaks inside
// text break the line there.
void AppendParagraph(QTextEdit* editor, const QString& text);

// ---- Console -----------------------------------------------------------

// Prints text as one debug line; text is never taken as a format.
void DebugLine(const QString& text);

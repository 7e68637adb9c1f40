// Shared fixtures of the wizard's tests: a temporary working directory and
// a recorder of the information boxes and shell commands of the wizard.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <pwd.h>
#include <unistd.h>

#include "services.h"

// Makes a fresh temporary directory the working directory while it lives.
struct WorkDir {
    QTemporaryDir dir;
    QString previous = QDir::currentPath();

    WorkDir() { QDir::setCurrent(dir.path()); }
    ~WorkDir() { QDir::setCurrent(previous); }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Writes bytes to a file of the working directory.
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }
};

// Makes a fresh temporary directory the home folder (HOME) while it lives.
struct HomeDir {
    QTemporaryDir dir;
    QByteArray previous = qgetenv("HOME");
    bool hadHome = qEnvironmentVariableIsSet("HOME");

    HomeDir() { qputenv("HOME", QFile::encodeName(dir.path())); }
    ~HomeDir()
    {
        if (hadHome)
            qputenv("HOME", previous);
        else
            qunsetenv("HOME");
    }
    HomeDir(const HomeDir&) = delete;
    HomeDir& operator=(const HomeDir&) = delete;

    QString path(const QString& name = QString()) const { return name.isEmpty() ? dir.path() : dir.filePath(name); }

    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
};

// The login name and home folder of the user running the test, from the
// password database.
struct Account {
    QString name;
    QString home;
};

inline Account CurrentAccount()
{
    const passwd* entry = getpwuid(getuid());
    if (!entry)
        return {};
    return {QFile::decodeName(entry->pw_name), QFile::decodeName(entry->pw_dir)};
}

struct Box {
    QString caption;
    QString text;
    bool operator==(const Box& other) const { return caption == other.caption && text == other.text; }
};

// While it lives, information boxes are recorded instead of shown and shell
// commands are recorded and answered by `answer` instead of run (status 0
// unless answer says otherwise).
struct Recorder {
    QList<Box> boxes;
    QList<QByteArray> commands;
    std::function<int(const QByteArray&)> answer = [](const QByteArray&) { return 0; };

    InformationHandler previousInformation;
    ShellHandler previousShell;

    Recorder()
    {
        previousInformation = SetInformationHandler(
            [this](QWidget*, const QString& caption, const QString& text) { boxes.append({caption, text}); });
        previousShell = SetShellHandler([this](const QByteArray& command) {
            commands.append(command);
            return answer(command);
        });
    }
    ~Recorder()
    {
        SetInformationHandler(previousInformation);
        SetShellHandler(previousShell);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
};

namespace QTest {
template <>
inline char* toString(const Box& box)
{
    return QTest::toString(QStringLiteral("[%1] %2").arg(box.caption, box.text));
}
} // namespace QTest

// Fixtures of the tests of steps 2 to 8: stand-in programs on PATH that
// record how they were called, a recorder of debug lines, and the real
// shell for the wizard's commands.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

// Runs a wizard command through the real shell (for Recorder::answer).
inline int RealShell(const QByteArray& command)
{
    return std::system(command.constData());
}

// A folder of stand-in programs put in front of PATH while it lives. Each
// call appends one line to the folder's file "calls": the program's name,
// every argument in brackets, and the working directory after " in ". A
// program exits with the status written in "status.NAME" (0 when there is
// none). A program prints "NAME ran"; a filter (a pipeline stage) instead
// copies its standard input to its standard output, or prints "data" when
// it reads a file with -in.
struct StandIns {
    QTemporaryDir dir;
    QByteArray previousPath = qgetenv("PATH");

    StandIns(const QStringList& programs, const QStringList& filters = {})
    {
        for (const QString& name : programs)
            add(name, false);
        for (const QString& name : filters)
            add(name, true);
        qputenv("PATH", dir.path().toLocal8Bit() + ':' + previousPath);
    }
    ~StandIns() { qputenv("PATH", previousPath); }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

    void add(const QString& name, bool filter)
    {
        const QString folder = dir.path();
        QByteArray script = "#!/bin/sh\n"
                            "line=\"$(basename \"$0\")\"\n"
                            "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                            "printf '%s in %s\\n' \"$line\" \"$(pwd -P)\" >> '" +
                            folder.toLocal8Bit() + "/calls'\n";
        if (filter)
            script += "case \" $* \" in *' -in '*) echo data ;; *) cat ;; esac\n";
        else
            script += "echo \"$(basename \"$0\") ran\"\n";
        script += "s=$(cat '" + folder.toLocal8Bit() + "/status." + name.toLocal8Bit() +
                  "' 2>/dev/null)\n"
                  "exit ${s:-0}\n";
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }

    void setStatus(const QString& name, int status)
    {
        QFile file(dir.filePath("status." + name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(status));
    }

    // The recorded calls, one per line, in the order in which they ended
    // their record.
    QStringList calls() const
    {
        QFile file(dir.filePath("calls"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromLocal8Bit(file.readAll());
        if (text.endsWith('\n'))
            text.chop(1);
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    void clear() const { QFile::remove(dir.filePath("calls")); }
};

// The working directory as the stand-ins print it.
inline QString Here(const QString& sub = QString())
{
    const QString here = QFileInfo(QDir::currentPath()).canonicalFilePath();
    return sub.isEmpty() ? here : here + '/' + sub;
}

// While it lives, the debug lines of the wizard are recorded.
struct DebugLines {
    QStringList lines;
    QtMessageHandler previous;

    static DebugLines*& Current()
    {
        static DebugLines* current = nullptr;
        return current;
    }
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtDebugMsg && Current())
            Current()->lines.append(message);
        else if (Current())
            Current()->previous(type, context, message);
    }

    DebugLines()
    {
        Current() = this;
        previous = qInstallMessageHandler(Handle);
    }
    ~DebugLines()
    {
        qInstallMessageHandler(previous);
        Current() = nullptr;
    }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;
};

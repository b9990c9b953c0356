#include "ReleaseToolHelpers.h"

#include "platform/AppInfo.h"
#include "support/Screenshot.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <sys/utsname.h>

namespace kol::test {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

ProcessResult run(const QString& program, const QStringList& arguments)
{
    ProcessRequest request;
    request.program = program.toStdString();
    for (const QString& argument : arguments)
        request.arguments.push_back(argument.toStdString());
    request.timeoutMs = 600'000;
    return runProcess(request);
}

ProcessResult tool(const QStringList& arguments)
{
    return run(buildDir() + "/bin/kolvenmark-release", arguments);
}

std::string describe(const ProcessResult& result)
{
    return "exit " + std::to_string(result.statusCode()) + "\nout: " + result.out + "\nerr: " + result.err;
}

const Release& release()
{
    static Release* made = [] {
        auto* r = new Release;
        const ProcessResult result = run(sourceDir() + "/scripts/release", {"--build", buildDir(), "--out", r->folder.path()});
        if (!result.succeeded()) {
            r->failure = describe(result);
            return r;
        }
        utsname machine {};
        ::uname(&machine);
        r->archive = r->folder.filePath(QStringLiteral("kolvenmark-%1-linux-%2.tar.gz").arg(AppInfo::version(), machine.machine));
        const auto digest = QRegularExpression("^SHA-256: ([0-9a-f]{64})$", QRegularExpression::MultilineOption)
                                .match(QString::fromStdString(result.out));
        r->printedDigest = digest.captured(1);
        return r;
    }();
    return *made;
}

QByteArray Maker::publicKey() const
{
    return QByteArray::fromBase64(readAll(key() + ".pub").trimmed());
}

QStringList feedAdd(const Maker& maker, const QString& feed, const QString& archive, const QString& archiveURL)
{
    return {"feed",          "add",        "--key",         maker.key(),
            "--feed",        feed,         "--archive",     archive,
            "--url",         "https://example.invalid/telecharger",
            "--archive-url", archiveURL,   "--notes",       "Transferts plus rapides.\nCorrections diverses.",
            "--published-at", "2025-06-01T00:00:00Z"};
}

} // namespace kol::test

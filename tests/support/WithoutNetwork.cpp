#include "support/WithoutNetwork.h"

#include "platform/Process.h"

#include <QFileInfo>

namespace kol::test {

std::optional<WithoutNetworkRun> runWithoutNetwork(const QString& suite, const QString& name)
{
    const QString unshare = QStringLiteral("/usr/bin/unshare");
    if (!QFileInfo(unshare).isExecutable())
        return std::nullopt;
    // Can a namespace be made at all? (Containers without the right refuse it.)
    ProcessRequest probe;
    probe.program = unshare.toStdString();
    probe.arguments = {"--net", "--", "/bin/true"};
    probe.timeoutMs = 10'000;
    if (!runProcess(probe).succeeded())
        return std::nullopt;

    ProcessRequest request;
    request.program = unshare.toStdString();
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    request.arguments = {"--net", "--", self.toStdString(), "--gtest_also_run_disabled_tests",
                         QStringLiteral("--gtest_filter=%1.DISABLED_%2").arg(suite, name).toStdString()};
    request.mergeStderr = true;
    request.stdoutCap = 1 << 20;
    request.timeoutMs = 120'000;
    const ProcessResult result = runProcess(request);
    WithoutNetworkRun run;
    run.output = QString::fromStdString(result.out);
    // A filter that matches nothing passes too: the child must have run exactly the one test.
    run.passed = result.succeeded() && run.output.contains(QLatin1String("[  PASSED  ] 1 test"));
    return run;
}

} // namespace kol::test

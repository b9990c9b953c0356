// Whatever name a server suggests for a download, the file lands directly in the Downloads folder
// under a name that is not empty, holds no "/" or NUL and does not start with a dot; the numbered
// names that follow a taken one stay in the folder and are all different.
#include "web/BrowserController.h"

#include <QSet>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString suggested = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = kol::BrowserController::downloadName(suggested);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) || name.startsWith(QLatin1Char('.')))
        std::abort();
    const QString folder = QStringLiteral("/dl");
    QSet<QString> taken;
    for (int i = 0; i < 4; ++i) {
        const QString path = kol::BrowserController::freeDownloadPath(
            folder, name, [&taken](const QString& candidate) { return taken.contains(candidate); });
        if (taken.contains(path) || !path.startsWith(folder + QLatin1Char('/'))
            || path.mid(folder.size() + 1).contains(QLatin1Char('/')))
            std::abort();
        taken.insert(path);
    }
    return 0;
}

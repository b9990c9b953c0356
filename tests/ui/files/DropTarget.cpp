// A window of another program that takes dropped files, as a file manager does: it asks for
// text/uri-list at the drop, prints "ready" once shown, then each local path and the size of what
// is there, and quits. Arguments: x y width height.
#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class Target : public QWidget {
public:
    Target() { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override
    {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        for (const QUrl& url : event->mimeData()->urls()) {
            const QFileInfo info(url.toLocalFile());
            std::printf("%s\t%lld\n", url.toLocalFile().toUtf8().constData(),
                        info.isDir() ? -1LL : static_cast<long long>(info.size()));
        }
        std::printf("end\n");
        std::fflush(stdout);
        QTimer::singleShot(100, qApp, &QApplication::quit);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 5)
        return 2;
    Target target;
    target.setWindowTitle(QStringLiteral("Cible"));
    target.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    target.show();
    QTimer::singleShot(300, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QTimer::singleShot(60000, qApp, &QApplication::quit);
    return app.exec();
}

/*
 * Re-sends a change of the application's palette to each style-sheeted widget that is not a
 * window.
 */
#include "ui/brand/PaletteFollower.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace kol::Brand {
namespace {

class PaletteFollower : public QObject {
public:
    using QObject::QObject;

protected:
    // A filter on qApp sees the events of other objects too; the test on `watched` keeps the
    // events sent below from starting the loop again.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The application itself is told first, once the new palette is in place.
        if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp) {
            const QWidgetList widgets = QApplication::allWidgets();
            for (QWidget* widget : widgets) {
                if (!widget->testAttribute(Qt::WA_StyleSheet) || widget->isWindow())
                    continue;
                QEvent change(QEvent::ApplicationPaletteChange);
                QCoreApplication::sendEvent(widget, &change);
            }
        }
        // False lets the application handle the event as well.
        return false;
    }
};

} // namespace

void followApplicationPalette()
{
    // Built on the first call only; qApp owns it as parent.
    static PaletteFollower* installed = [] {
        auto* follower = new PaletteFollower(qApp);
        qApp->installEventFilter(follower);
        return follower;
    }();
    (void)installed;
}

} // namespace kol::Brand

#include "ui/brand/AlertBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

namespace kol::AlertBox {

namespace {

// Room the desktop's title bar takes besides the title: its buttons, icon and margins.
constexpr int titleBarChrome = 160;

} // namespace

int widthFor(const QMessageBox& box, const QString& title)
{
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int titleWidth = QFontMetrics(font).horizontalAdvance(title) + titleBarChrome;
    // Never wider than a screen can show: a very long title wraps inside the box instead.
    const QScreen* screen = box.screen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    return std::min(std::max(minimumWidth, titleWidth), std::max(minimumWidth, screenWidth * 2 / 3));
}

void setTexts(QMessageBox& box, const QString& title, const QString& informative)
{
    box.setTextFormat(Qt::PlainText);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(informative);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    // The box sizes itself from its layout's minimum width: a spacer across the layout holds it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(widthFor(box, title), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace kol::AlertBox

#include "ui/sessioneditor/EditorLook.h"

#include "model/SessionIcon.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace kol::EditorLook {

QColor typeTint(SessionType type)
{
    switch (type) {
    case SessionType::ssh:
        return color(SessionTint::blue);
    case SessionType::telnet:
        return color(SessionTint::gray);
    case SessionType::rdp:
        return QColor(0x32, 0xAD, 0xE6); // cyan
    case SessionType::vnc:
        return color(SessionTint::purple);
    case SessionType::sftp:
    case SessionType::ftp:
        return color(SessionTint::orange);
    case SessionType::s3:
        return color(SessionTint::yellow);
    case SessionType::serial:
        return QColor(0xA2, 0x84, 0x5E); // brown
    case SessionType::shell:
        return color(SessionTint::green);
    case SessionType::mosh:
        return color(SessionTint::teal);
    case SessionType::browser:
        return QColor(0x58, 0x56, 0xD6); // indigo
    }
    return color(SessionTint::blue);
}

QColor sessionTint(const Session& session)
{
    return session.iconTint ? color(*session.iconTint) : typeTint(session.type);
}

QColor accent(const QWidget* widget)
{
    return (widget ? widget->palette() : QPalette()).color(QPalette::Highlight);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace kol::EditorLook

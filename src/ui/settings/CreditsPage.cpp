/*
 * Builds the list of components with rows that open on a licence text, and a button for the
 * notices file. The page owns the set of open rows, and each row owns the widgets of its open
 * part. Every change takes one path: an arrow click or a caller reaches CreditsPage::setExpanded,
 * which records the state and then calls the row's setOpen. Licence texts are loaded at that
 * moment, so building the page reads none of them.
 */
#include "ui/settings/CreditsPage.h"

#include "app/LegalText.h"
#include "app/ThirdPartyComponent.h"
#include "platform/MonospacedFonts.h"
#include "ui/settings/SettingsPage.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kol {

namespace {

QLabel* sectionHeader(const QString& text, QWidget* parent, const QString& name)
{
    QLabel* label = plainLabel(text, parent, name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The address of a project page as a link, when it is one a browser should open.
QUrl projectLink(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return {};
    return url;
}

// One component: a clickable line with the disclosure arrow, and below it, while open, the
// project link and the licence text, read when the row opens.
class ComponentRow : public QFrame {
public:
    // Builds the closed row only. `toggled` reports what the user asked for; the row does not open
    // itself but waits for its owner to call setOpen.
    ComponentRow(const ThirdPartyComponent& component, const QString& licences, std::function<void(bool)> toggled,
                 QWidget* parent)
        : QFrame(parent), component_(component), licences_(licences), toggled_(std::move(toggled))
    {
        setObjectName(QStringLiteral("component_") + component.file);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 6, 8, 6);
        column->setSpacing(0);

        auto* header = new QWidget(this);
        header->setObjectName(QStringLiteral("componentHeader"));
        header->setCursor(Qt::PointingHandCursor);
        auto* line = new QHBoxLayout(header);
        line->setContentsMargins(0, 0, 0, 0);
        arrow_ = new QToolButton(header);
        arrow_->setObjectName(QStringLiteral("disclosure"));
        arrow_->setAccessibleName(CreditsPage::tr("Afficher la licence de %1").arg(component.name));
        arrow_->setAutoRaise(true);
        arrow_->setCheckable(true);
        arrow_->setArrowType(Qt::RightArrow);
        arrow_->setFixedSize(18, 18);
        // Leads to CreditsPage::setExpanded and from there back to setOpen. By then the arrow is
        // already checked, and only the content has to follow.
        connect(arrow_, &QToolButton::toggled, this, [this](bool open) { toggled_(open); });
        line->addWidget(arrow_, 0, Qt::AlignVCenter);

        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(plainLabel(component.title(), header, QStringLiteral("componentTitle")));
        names->addWidget(plainLabel(component.role, header, QStringLiteral("componentRole"), 0.85, true));
        line->addLayout(names, 1);
        QLabel* license = plainLabel(component.license, header, QStringLiteral("componentLicense"), 0.85, true);
        // The licence name stays on one line at the right, while the names take the stretch and
        // wrap.
        license->setWordWrap(false);
        line->addWidget(license, 0, Qt::AlignVCenter | Qt::AlignRight);
        // The header is a plain widget without a click signal, so its mouse events are caught by
        // eventFilter. Clicks on the labels reach it too, because a label that ignores the mouse
        // passes the event to its parent.
        header->installEventFilter(this);
        column->addWidget(header);
    }

    QToolButton* arrow() const { return arrow_; }

    // Brings the row to the given state, whether the arrow was clicked or a caller asked. Asking
    // for the state it already has does nothing.
    void setOpen(bool open)
    {
        // content_ itself is the open state: it is null exactly while the row is closed.
        if (open == (content_ != nullptr))
            return;
        arrow_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        {
            // Without the blocker, opening from code would emit toggled and come back into setOpen
            // while content_ is still null. The early return would not stop it, and the row would
            // get two contents.
            const QSignalBlocker quiet(arrow_);
            arrow_->setChecked(open);
        }
        if (!open) {
            // Deleting the widget also takes it out of the layout, along with the link and the
            // text. Opening the row again loads the text afresh.
            delete content_;
            content_ = nullptr;
            return;
        }
        content_ = new QWidget(this);
        content_->setObjectName(QStringLiteral("componentContent"));
        auto* column = new QVBoxLayout(content_);
        column->setContentsMargins(26, 4, 0, 4);
        column->setSpacing(8);
        const QUrl url = projectLink(component_.url);
        if (url.isValid()) {
            auto* link = new QLabel(content_);
            link->setObjectName(QStringLiteral("componentLink"));
            link->setTextFormat(Qt::RichText);
            // The label reads rich text, so both the address and its visible form are escaped; a
            // "&" or a quote in them cannot break the tag.
            link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), component_.url.toHtmlEscaped()));
            QFont font = link->font();
            font.setPointSizeF(font.pointSizeF() * 0.85);
            link->setFont(font);
            link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            // Opens the checked URL captured here and ignores the string that the label passes.
            QObject::connect(link, &QLabel::linkActivated, link, [url](const QString&) { QDesktopServices::openUrl(url); });
            column->addWidget(link);
        }
        auto* text = new QPlainTextEdit(content_);
        text->setObjectName(QStringLiteral("licenceText"));
        text->setAccessibleName(CreditsPage::tr("Licence de %1").arg(component_.name));
        text->setReadOnly(true);
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(font().pointSizeF() * 0.85);
        text->setFont(mono);
        text->setPlainText(LegalText::load(component_.file, licences_));
        // Short texts show whole; long ones (Qt's runs to thousands of lines) scroll in the row.
        const int lines = std::min(int(text->document()->blockCount()), 20);
        text->setFixedHeight(QFontMetrics(mono).lineSpacing() * (lines + 1) + 2 * text->frameWidth() + 8);
        column->addWidget(text);
        // The cast holds because the constructor gave this row a QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->addWidget(content_);
        // A child made after its parent is visible stays hidden until it is shown.
        content_->show();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Toggling the arrow instead of calling setOpen keeps header clicks on the same path as
        // the arrow. The event stops here; anything else goes on to the base class.
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            arrow_->toggle();
            return true;
        }
        return QFrame::eventFilter(watched, event);
    }

private:
    // A copy, since the address, name and file are needed again each time the row opens.
    ThirdPartyComponent component_;
    QString licences_;
    std::function<void(bool)> toggled_;
    QToolButton* arrow_ = nullptr;
    QWidget* content_ = nullptr;
};

} // namespace

QString CreditsPage::introduction()
{
    const QStringList lgpl = ThirdPartyComponent::replaceable();
    QString text = tr("Kolvenmark s'appuie sur les logiciels libres ci-dessous, fournis par votre système (paquets "
                      "Debian) et non embarqués dans l'app. Chacun reste sous sa propre licence, dont le texte "
                      "s'affiche en cliquant sur son nom. ");
    // French needs different sentences for one and for several names, and with none the text ends
    // after the general part. Three names A, B and C give "A, B et C": all but the last are joined
    // by commas.
    if (lgpl.size() == 1)
        text += tr("%1 est sous licence LGPL : vous pouvez le remplacer par une autre version compatible, par les mises "
                   "à jour du système ou une version construite vous-même, sans toucher à Kolvenmark.")
                    .arg(lgpl.first());
    else if (lgpl.size() > 1)
        text += tr("%1 sont sous licence LGPL : vous pouvez les remplacer par une autre version compatible, par les mises "
                   "à jour du système ou une version construite vous-même, sans toucher à Kolvenmark.")
                    .arg(QStringList(lgpl.mid(0, lgpl.size() - 1)).join(QStringLiteral(", ")) + tr(" et ") + lgpl.last());
    return text;
}

CreditsPage::CreditsPage(const QString& licences, Reveal reveal, QWidget* parent)
    : QScrollArea(parent), licences_(licences), reveal_(std::move(reveal))
{
    setObjectName(QStringLiteral("creditsPage"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(8);
    column->addWidget(plainLabel(introduction(), content, QStringLiteral("creditsIntroduction"), 0.95, true));

    column->addSpacing(6);
    column->addWidget(sectionHeader(tr("Composants"), content, QStringLiteral("componentsHeader")));
    auto* list = new QFrame(content);
    list->setObjectName(QStringLiteral("componentsList"));
    list->setFrameShape(QFrame::StyledPanel);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const ThirdPartyComponent& component : ThirdPartyComponent::all()) {
        // The handler captures a copy of the file name, as the loop variable is gone by the time
        // of a click.
        const QString file = component.file;
        auto* row = new ComponentRow(component, licences_, [this, file](bool open) { setExpanded(file, open); }, list);
        // A line goes in front of each row but the first, so none stands at the top or bottom of
        // the list.
        if (rows->count() > 0) {
            auto* rule = new QFrame(list);
            rule->setFrameShape(QFrame::HLine);
            rule->setFrameShadow(QFrame::Plain);
            rule->setForegroundRole(QPalette::Midlight);
            rows->addWidget(rule);
        }
        rows->addWidget(row);
    }
    column->addWidget(list);

    column->addSpacing(6);
    column->addWidget(sectionHeader(tr("Fichier des notices"), content, QStringLiteral("noticesHeader")));
    column->addWidget(plainLabel(tr("Tous ces textes sont réunis dans le fichier THIRD-PARTY-NOTICES.txt, livré avec "
                               "l'application. ")
                                + tr("Linux est une marque déposée de Linus Torvalds, Debian une marque de Software in the Public "
                                     "Interest, Inc."),
                            content, QStringLiteral("noticesText"), 0.95, true));
    // Looked up once, while the page is built; without a path there is no button.
    if (const std::optional<QString> notices = LegalText::noticesPath(licences_)) {
        auto* button = new QPushButton(tr("Afficher le fichier dans le gestionnaire de fichiers"), content);
        button->setObjectName(QStringLiteral("revealNotices"));
        button->setAccessibleName(button->text());
        const QString path = *notices;
        connect(button, &QPushButton::clicked, this, [this, path] {
            // The caller may pass an empty function, and calling one would throw.
            if (reveal_)
                reveal_(path);
        });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    setWidget(content);
}

// Several rows may be open at once, so no other row is closed here. A file that matches no row
// changes nothing, not even the set.
void CreditsPage::setExpanded(const QString& file, bool open)
{
    // Searched as QFrame because ComponentRow has no Q_OBJECT, which findChild requires. The cast
    // below relies on the "component_" names being given to those rows alone.
    auto* row = findChild<QFrame*>(QStringLiteral("component_") + file);
    if (!row)
        return;
    if (open)
        expanded_.insert(file);
    else
        expanded_.remove(file);
    static_cast<ComponentRow*>(row)->setOpen(open);
}

} // namespace kol

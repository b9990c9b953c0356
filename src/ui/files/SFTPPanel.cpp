#include "ui/files/SFTPPanel.h"

#include "files/SFTPBrowserModel.h"
#include "platform/SymbolIcons.h"
#include "ui/files/PaneStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

SFTPPanel::SFTPPanel(SidebarBrowserSource& source, SFTPPaneHooks hooks, QWidget* parent)
    : QWidget(parent), source_(source), hooks_(std::move(hooks))
{
    setObjectName(QStringLiteral("sftpPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    placeholder_ = new QWidget(this);
    placeholder_->setObjectName(QStringLiteral("sftpPlaceholder"));
    auto* inner = new QVBoxLayout(placeholder_);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(12);
    inner->addStretch(1);
    auto* symbol = new QLabel(placeholder_);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(SymbolIcons::tinted(QStringLiteral("folder.badge.questionmark"),
                                          palette().color(QPalette::PlaceholderText), 36)
                          .pixmap(36, 36));
    inner->addWidget(symbol);
    QLabel* text = PaneStyle::plainLabel(
        tr("Le navigateur SFTP s'ouvre avec chaque session SSH. Sélectionnez un onglet SSH pour voir ses fichiers."),
        placeholder_);
    text->setObjectName(QStringLiteral("sftpPlaceholderText"));
    text->setFont(PaneStyle::callout());
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    PaneStyle::setColour(text, PaneStyle::secondary(palette()));
    inner->addWidget(text);
    auto* sessions = new QPushButton(tr("Afficher les sessions"), placeholder_);
    sessions->setObjectName(QStringLiteral("sftpShowSessions"));
    sessions->setAccessibleName(sessions->text());
    connect(sessions, &QPushButton::clicked, this, [this] { source_.showSessions(); });
    inner->addWidget(sessions, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    column->addWidget(placeholder_);

    connect(&source_, &SidebarBrowserSource::changed, this, &SFTPPanel::refresh);
    refresh();
}

void SFTPPanel::refresh()
{
    const std::optional<QUuid> tab = source_.selectedTab();
    SFTPBrowserModel* model = tab ? source_.sidebarModel() : nullptr;
    if (pane_ && model && tab == shownTab_ && model == shownModel_)
        return;
    // Another tab gets a fresh pane: no typed path, no focus, no pending sheet. The old pane
    // leaves the layout and the screen now; its deletion waits (it may be the sender of what
    // brought us here) and is asked from the event loop: one asked while the window is first
    // shown, before the loop runs, would wait for the end of a loop that lasts the whole run.
    if (pane_) {
        layout()->removeWidget(pane_);
        pane_->hide();
        QMetaObject::invokeMethod(pane_, &QObject::deleteLater, Qt::QueuedConnection);
    }
    pane_ = nullptr;
    shownTab_ = tab;
    shownModel_ = model;
    if (model) {
        pane_ = new SFTPBrowserView(model, hooks_, this);
        layout()->addWidget(pane_);
    }
    placeholder_->setVisible(!model);
}

} // namespace kol

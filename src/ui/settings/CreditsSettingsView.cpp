/*
 * Builds a row of four touching buttons over one page, and keeps both in step with the router's
 * current page. A click only tells the router; the router's creditsPageChanged signal then leads
 * to showPage, which checks the matching button and replaces the page. A page change made
 * elsewhere takes the same path, so showPage is the one place where the display changes. The
 * position of a page in allCases<LegalPage>() links the two sides: it is the button's id and the
 * index that showPage looks up.
 */
#include "ui/settings/CreditsSettingsView.h"

#include "app/LegalText.h"
#include "app/SettingsRouter.h"
#include "platform/Clipboard.h"
#include "platform/FileManager.h"
#include "ui/brand/Brand.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/CreditsPage.h"
#include "ui/settings/TextPage.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol {

CreditsSettingsView::Services CreditsSettingsView::Services::system()
{
    Services services;
    services.licences = LegalText::folder();
    services.reveal = [](const QString& path) { revealInFileManager(path); };
    return services;
}

CreditsSettingsView::CreditsSettingsView(SettingsRouter& router, Services services, QWidget* parent)
    : QWidget(parent), router_(router), services_(std::move(services))
{
    setObjectName(QStringLiteral("creditsSettings"));
    // A caller may leave the pasteboard null. It is filled in here, before the first showPage,
    // which dereferences it for the about page.
    if (!services_.pasteboard)
        services_.pasteboard = &SystemPasteboard::instance();
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    // The segments touch, like one control cut in four.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("creditsPicker"));
    auto* segments = new QHBoxLayout(bar);
    segments->setContentsMargins(12, 12, 12, 12);
    segments->setSpacing(0);
    segments->addStretch(1);
    picker_ = new QButtonGroup(this);
    picker_->setExclusive(true);
    const QList<LegalPage> pages = allCases<LegalPage>();
    for (int i = 0; i < pages.size(); ++i) {
        auto* segment = new QPushButton(shortTitle(pages[i]), bar);
        segment->setObjectName(QStringLiteral("creditsSegment_") + toString(pages[i]));
        segment->setAccessibleName(shortTitle(pages[i]));
        segment->setCheckable(true);
        segment->setMinimumWidth(96);
        picker_->addButton(segment, i);
        segments->addWidget(segment);
    }
    segments->addStretch(1);
    column_->addWidget(bar);
    column_->addWidget(Brand::divider(this));

    // idClicked fires for the user's clicks and not for setChecked, so the checking done in
    // showPage does not come back to the router.
    connect(picker_, &QButtonGroup::idClicked, this, [this, pages](int id) { router_.setCreditsPage(pages.value(id)); });
    connect(&router_, &SettingsRouter::creditsPageChanged, this, &CreditsSettingsView::showPage);
    // Last, because showPage needs the picker's buttons and the column to exist already.
    showPage(router_.creditsPage());
}

void CreditsSettingsView::showPage(LegalPage page)
{
    const int index = int(allCases<LegalPage>().indexOf(page));
    if (QAbstractButton* segment = picker_->button(index))
        segment->setChecked(true);
    shown_ = page;
    // Deleting a widget also takes it out of its layout, so the new page added below lands in the
    // same place, under the divider.
    delete page_;
    switch (page) {
    case LegalPage::about:
        page_ = new AboutPage(router_, *services_.pasteboard, this);
        break;
    case LegalPage::license:
        page_ = new TextPage(LegalText::licence(services_.licences), this);
        break;
    case LegalPage::security:
        page_ = new TextPage(LegalText::security(), this);
        break;
    case LegalPage::credits:
        page_ = new CreditsPage(services_.licences, services_.reveal, this);
        break;
    }
    // The stretch of 1 gives the page the height that the picker and the divider leave over.
    column_->addWidget(page_, 1);
    // Shown now, not at the next turn of the event loop: the page is there as soon as it is chosen.
    page_->show();
}

} // namespace kol

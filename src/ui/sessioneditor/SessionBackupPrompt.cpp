#include "ui/sessioneditor/SessionBackupPrompt.h"

#include "model/SessionStore.h"

#include <QDateTime>
#include <QEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

namespace kol {

namespace {

const char* const kFailurePrefix = QT_TRANSLATE_NOOP("SessionBackupPrompt", "La copie n'a pas pu être restaurée : ");

} // namespace

SessionBackupPrompt::SessionBackupPrompt(SessionStore& store, QWidget* window)
    : QObject(window), store_(store), window_(window)
{
    connect(&store_, &SessionStore::changed, this, &SessionBackupPrompt::update);
    // The store has loaded before the window that makes this prompt: its offer may be open
    // already, with no change left to announce it.
    if (window_)
        window_->installEventFilter(this);
    update();
}

bool SessionBackupPrompt::eventFilter(QObject* watched, QEvent* event)
{
    // Asked once the window is on screen, not while it is being shown.
    if (watched == window_ && event->type() == QEvent::Show)
        QMetaObject::invokeMethod(this, &SessionBackupPrompt::update, Qt::QueuedConnection);
    // The alert stays centred on the window: the window may still be placed or resized after the
    // alert appeared (its saved size comes back), and the alert grows once its text is wrapped.
    const QEvent::Type type = event->type();
    if (alert_ && (watched == window_ || watched == alert_)
        && (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize))
        centre();
    return QObject::eventFilter(watched, event);
}

void SessionBackupPrompt::centre()
{
    if (!alert_ || !window_)
        return;
    const QPoint middle = window_->mapToGlobal(window_->rect().center());
    const QPoint wanted = middle - QPoint(alert_->width() / 2, alert_->height() / 2);
    if (alert_->pos() != wanted)
        alert_->move(wanted);
}

QString SessionBackupPrompt::questionText(int sessionCount, const QDateTime& date)
{
    // The sentence is French: its date is written the French way (day, month name, year, time).
    const QLocale locale(QLocale::French, QLocale::France);
    const QDateTime local = date.toLocalTime();
    const QString when = tr("%1 à %2").arg(locale.toString(local.date(), QStringLiteral("d MMMM yyyy")),
                                          locale.toString(local.time(), QLocale::ShortFormat));
    return tr("Vos sessions ne sont plus à leur place ou ne peuvent pas être lues, mais une copie de sauvegarde "
              "existe : %1 session(s), du %2. La restaurer vous les rend. Sinon, elle est gardée à part dans le "
              "dossier des données.")
        .arg(sessionCount)
        .arg(when);
}

QString SessionBackupPrompt::failureTitle(const QString& error)
{
    // The store already writes its restore failures behind the same words: they appear once.
    const QString prefix = tr(kFailurePrefix);
    return prefix + (error.startsWith(prefix) ? error.mid(prefix.size()) : error);
}

void SessionBackupPrompt::update()
{
    // While an answer is carried out, the store announces its changes: the outcome decides next.
    if (alert_ || acting_)
        return;
    // A window-modal alert over a window not yet shown would stand alone: it waits for the window.
    if (window_ && !window_->isVisible())
        return;
    if (failure_)
        showFailure();
    else if (store_.restorableBackup())
        ask();
}

void SessionBackupPrompt::ask()
{
    const auto& offer = *store_.restorableBackup();
    auto* box = new QMessageBox(QMessageBox::Question, tr("Restaurer vos sessions ?"), tr("Restaurer vos sessions ?"),
                                QMessageBox::NoButton, window_);
    box->setObjectName(QStringLiteral("backupQuestion"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(questionText(offer.sessionCount, offer.date));
    QPushButton* restoreButton = box->addButton(tr("Restaurer la copie de sauvegarde"), QMessageBox::AcceptRole);
    restoreButton->setObjectName(QStringLiteral("backupRestore"));
    QPushButton* keepAside = box->addButton(tr("Ne pas restaurer"), QMessageBox::RejectRole);
    keepAside->setObjectName(QStringLiteral("backupKeepAside"));
    box->setDefaultButton(restoreButton);
    box->setEscapeButton(keepAside);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, this, [this, restoreButton](QAbstractButton* clicked) {
        alert_ = nullptr;
        acting_ = true;
        if (clicked == restoreButton)
            restore();
        else
            store_.dismissBackup();
        acting_ = false;
        update();
    });
    alert_ = box;
    box->installEventFilter(this);
    box->open();
    centre();
}

void SessionBackupPrompt::restore()
{
    store_.restoreBackup();
    if (store_.restorableBackup())
        failure_ = store_.lastError();
}

void SessionBackupPrompt::showFailure()
{
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Restaurer vos sessions ?"), failureTitle(*failure_),
                                QMessageBox::Ok, window_);
    box->setObjectName(QStringLiteral("backupFailure"));
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Ok)->setObjectName(QStringLiteral("backupFailureOk"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->installEventFilter(this);
    connect(box, &QMessageBox::finished, this, [this] {
        alert_ = nullptr;
        failure_.reset();
        // After a failed restore the offer is withdrawn, so the question does not come back.
        acting_ = true;
        store_.dismissBackup();
        acting_ = false;
    });
    alert_ = box;
    box->open();
    centre();
}

} // namespace kol

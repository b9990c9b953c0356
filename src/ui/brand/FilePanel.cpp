#include "ui/brand/FilePanel.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLocale>

namespace kol::FilePanel {

namespace {

// Qt's file list formats its "modified" column with the system's locale; this one asks the
// application's.
class AppLocaleDates final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    static constexpr int modifiedColumn = 3;

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole && index.column() == modifiedColumn)
            if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
                const QDateTime modified = files->lastModified(mapToSource(index));
                return modified.isValid() ? QLocale().toString(modified, QLocale::ShortFormat) : QString();
            }
        return QIdentityProxyModel::data(index, role);
    }
};

// Gives each file chooser the proxy as it is first shown, whoever made it (static helpers too).
class DialogWatch final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (!dialog || dialog->proxyModel())
            return false;
        auto* dates = new AppLocaleDates(dialog);
        dialog->setProxyModel(dates);
        if (dialog->proxyModel() != dates)
            delete dates; // the desktop's own chooser: nothing of Qt's is drawn
        return false;
    }
};

} // namespace

QLabel* addMessage(QFileDialog& dialog, const QString& message, const QString& objectName)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid || message.isEmpty())
        return nullptr;
    auto* line = new QLabel(message, &dialog);
    line->setObjectName(objectName);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    grid->addWidget(line, grid->rowCount(), 0, 1, grid->columnCount());
    return line;
}

void datesInAppLocale(QApplication& app)
{
    app.installEventFilter(new DialogWatch(&app));
}

} // namespace kol::FilePanel

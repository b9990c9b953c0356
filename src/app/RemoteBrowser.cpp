/*
 * Adapts an SFTPBrowserModel to the TabFileBrowser interface: calls are forwarded to the owned
 * model, and its state, path and entry signals all come out as the single signal changed.
 */
#include "app/RemoteBrowser.h"

#include "files/SFTPBrowserModel.h"

namespace kol {

RemoteBrowser::RemoteBrowser(std::unique_ptr<SFTPBrowserModel> model, QObject* parent)
    : TabFileBrowser(parent), model_(std::move(model))
{
    for (auto signal : {&SFTPBrowserModel::stateChanged, &SFTPBrowserModel::pathChanged,
                        &SFTPBrowserModel::entriesChanged})
        connect(model_.get(), signal, this, &TabFileBrowser::changed);
}

RemoteBrowser::~RemoteBrowser() = default;

bool RemoteBrowser::isReady() const
{
    return model_->state().kind == SFTPBrowserModel::State::Kind::ready;
}

QString RemoteBrowser::path() const
{
    return model_->path();
}

QList<SFTPEntry> RemoteBrowser::entries() const
{
    // The model's vector is copied into a new list on each call, so the result stays as it was
    // when the model's listing changes later.
    const std::vector<SFTPEntry>& listing = model_->entries();
    return QList<SFTPEntry>(listing.begin(), listing.end());
}

void RemoteBrowser::removeStaleCaches()
{
    SFTPBrowserModel::removeStaleCaches();
}

void RemoteBrowser::close()
{
    model_->close();
}

void RemoteBrowser::sessionEnded()
{
    model_->sessionEnded();
}

QStringList RemoteBrowser::keptCopies() const
{
    return model_->keptCopies();
}

} // namespace kol

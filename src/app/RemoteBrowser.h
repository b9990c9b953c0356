#pragma once
// A tab's remote file browser as the application state sees it: one pane model (the side browser
// of an SSH tab, the browser of an FTP or S3 tab), owned for the life of the tab and handed to the
// browser views.

#include "app/TabParts.h"

#include <memory>

namespace kol {

class SFTPBrowserModel;

class RemoteBrowser final : public TabFileBrowser {
    Q_OBJECT
public:
    explicit RemoteBrowser(std::unique_ptr<SFTPBrowserModel> model, QObject* parent = nullptr);
    ~RemoteBrowser() override;

    bool isReady() const override;
    QString path() const override;
    QList<SFTPEntry> entries() const override;
    SFTPBrowserModel* model() override { return model_.get(); }
    void close() override;
    void sessionEnded() override;
    QStringList keptCopies() const override;

    // Removes the private copies of remote files that an earlier run left behind; once, at start.
    static void removeStaleCaches();

private:
    std::unique_ptr<SFTPBrowserModel> model_;
};

} // namespace kol

/*
 * Runs the C connection layer against the linked FreeRDP. The settings tests create a session,
 * read its rdpSettings back through the internal header and never start it, so they need no
 * server. The connection tests use loopback sockets and follow the attempt through the state
 * callback, whose reports are collected under a lock because they may come from another thread.
 * Other tests cover null handles, the session's private folder and the process-wide file-creation
 * mask.
 */
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "rdp/layer/kolvenmark_rdp.h"
#include "rdp/layer/kolvenmark_rdp_internal.h"
#include "peers/TestPorts.h"
#include "support/Wait.h"

#include <freerdp/settings.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kol;

namespace {

// Keeps only whether both texts were present, so nothing points at the callback's strings after it
// returns.
struct Report {
    int state;
    uint32_t code;
    bool named;
};

// Records the state reports of a session, from whatever thread they come.
struct StateLog {
    std::mutex lock;
    std::vector<Report> reports;
    // Hands out a snapshot taken under the lock, so a test can examine it while reports still
    // arrive.
    std::vector<Report> copy()
    {
        std::lock_guard guard(lock);
        return reports;
    }
    // The table carries a bare pointer to this log, so the log must outlive any session created
    // with it. Callbacks other than on_state stay null.
    KolvenmarkRDPCallbacks table()
    {
        KolvenmarkRDPCallbacks t{};
        t.user_data = this;
        // Captures nothing, which is what lets the lambda convert to a C function pointer; the log
        // comes back through user_data.
        t.on_state = [](void* self, int32_t state, uint32_t code, const char* name, const char* text) {
            auto* log = static_cast<StateLog*>(self);
            std::lock_guard guard(log->lock);
            log->reports.push_back({state, code, name != nullptr && text != nullptr});
        };
        return t;
    }
};

// Every field not set here is zero or null, which the tests use as "not configured". The host
// pointer is stored as given, so its string must outlive the configuration.
KolvenmarkRDPConfig minimal(const char* host = "srv.example")
{
    KolvenmarkRDPConfig c{};
    c.host = host;
    c.width = 1024;
    c.height = 768;
    return c;
}

// Destroys the session at the end of the scope, also when a failed ASSERT leaves the test early. A
// failed creation needs no special case, since destroying a null handle is allowed.
struct LayerSession {
    KolvenmarkRDPSession* handle;
    explicit LayerSession(const KolvenmarkRDPConfig& config, const KolvenmarkRDPCallbacks& callbacks = {})
        : handle(kolvenmark_rdp_create(&config, &callbacks))
    {
    }
    ~LayerSession() { kolvenmark_rdp_destroy(handle); }
    rdpSettings* settings() const { return kolvenmark_rdp_settings(handle); }
};

} // namespace

TEST(RDPLayerSettings, EveryRowOfAFullConfiguration)
{
    // A single monitor does not switch to a monitor layout, so its zero size is ignored and the
    // desktop stays 1024 by 768.
    const KolvenmarkRDPMonitor none[1] = {};
    KolvenmarkRDPConfig c = minimal();
    c.port = 3390;
    c.username = "alice";
    c.password = "pw";
    c.domain = "CORP";
    c.admin_console = 1;
    c.nla = 1;
    c.clipboard = 1;
    c.keyboard_layout = 1036;
    c.auto_reconnect = 1;
    c.legacy_rdp_security = 1;
    c.restricted_admin = 1;
    c.gateway_host = "gw.example";
    // Zero asks for the default gateway port, expected below as 443.
    c.gateway_port = 0;
    c.gateway_bypass_local = 1;
    c.gateway_same_credentials = 0;
    c.gateway_username = "gwuser";
    c.gateway_domain = "GWDOM";
    c.alternate_shell = "notepad.exe";
    c.working_directory = "C:\\";
    c.load_balance_info = "tsv://x";
    c.hyperv_vm_id = "vm-guid";
    c.audio_playback = 1;
    c.printers = 1;
    c.smart_cards = 0;
    // One share: its name, a tab, then its folder.
    c.drives = "Docs\t/home/a/Docs";
    c.graphics_pipeline = 1;
    c.monitor_count = 1;
    c.monitors = none;
    c.scale_percent = 150;
    LayerSession s(c);
    ASSERT_NE(s.handle, nullptr);
    rdpSettings* st = s.settings();

    struct BoolRow {
        size_t id;
        bool value;
    };
    // The rows that are false matter as much as the others: they pin features that must stay off.
    // RedirectDrives is one of them even though a folder is listed above, as it is FreeRDP's
    // switch for sharing all drives.
    const BoolRow bools[] = {
        {FreeRDP_SoftwareGdi, true}, {FreeRDP_ConsoleSession, true}, {FreeRDP_NlaSecurity, true},
        {FreeRDP_TlsSecurity, true}, {FreeRDP_RdpSecurity, true}, {FreeRDP_AutoReconnectionEnabled, true},
        {FreeRDP_RestrictedAdminModeRequired, true}, {FreeRDP_RedirectClipboard, true},
        {FreeRDP_SupportDisplayControl, true}, {FreeRDP_DynamicResolutionUpdate, true},
        {FreeRDP_AllowFontSmoothing, true}, {FreeRDP_FastPathOutput, true}, {FreeRDP_SurfaceCommandsEnabled, true},
        {FreeRDP_FrameMarkerCommandEnabled, true}, {FreeRDP_SurfaceFrameMarkerEnabled, true},
        {FreeRDP_RemoteFxCodec, true}, {FreeRDP_NSCodec, true}, {FreeRDP_DeviceRedirection, true},
        {FreeRDP_RedirectDrives, false}, {FreeRDP_RedirectHomeDrive, false}, {FreeRDP_RedirectPrinters, true},
        {FreeRDP_RedirectSmartCards, false}, {FreeRDP_RedirectSerialPorts, false},
        {FreeRDP_RedirectParallelPorts, false}, {FreeRDP_AudioPlayback, true}, {FreeRDP_AudioCapture, false},
        {FreeRDP_RemoteConsoleAudio, false}, {FreeRDP_SupportGraphicsPipeline, true}, {FreeRDP_GfxThinClient, false},
        {FreeRDP_GfxSmallCache, false}, {FreeRDP_GfxProgressive, true}, {FreeRDP_GfxProgressiveV2, true},
        {FreeRDP_GfxH264, false}, {FreeRDP_GfxAVC444, false}, {FreeRDP_GfxAVC444v2, false},
        {FreeRDP_SupportEchoChannel, false}, {FreeRDP_SupportSSHAgentChannel, false},
        {FreeRDP_SupportMultitransport, false}, {FreeRDP_SupportVideoOptimized, false},
        {FreeRDP_SupportGeometryTracking, false}, {FreeRDP_GatewayEnabled, true},
        {FreeRDP_GatewayHttpTransport, true}, {FreeRDP_GatewayRpcTransport, true},
        {FreeRDP_GatewayHttpUseWebsockets, true}, {FreeRDP_GatewayBypassLocal, true},
        {FreeRDP_GatewayUseSameCredentials, false}, {FreeRDP_VmConnectMode, true},
        {FreeRDP_SendPreconnectionPdu, true}, {FreeRDP_NegotiateSecurityLayer, false},
    };
    // EXPECT rather than ASSERT, so one run shows every wrong row, each under FreeRDP's own name
    // for the setting.
    for (const BoolRow& row : bools)
        EXPECT_EQ(bool(freerdp_settings_get_bool(st, row.id)), row.value) << freerdp_settings_get_name_for_key(row.id);

    struct NumberRow {
        size_t id;
        uint32_t value;
    };
    const NumberRow numbers[] = {
        {FreeRDP_ServerPort, 3390}, {FreeRDP_TcpConnectTimeout, 10000}, {FreeRDP_DesktopWidth, 1024},
        {FreeRDP_DesktopHeight, 768}, {FreeRDP_ColorDepth, 32}, {FreeRDP_DesktopScaleFactor, 150},
        {FreeRDP_DeviceScaleFactor, 100}, {FreeRDP_AutoReconnectMaxRetries, 10}, {FreeRDP_GatewayPort, 443},
        {FreeRDP_KeyboardLayout, 1036}, {FreeRDP_LoadBalanceInfoLength, 7},
    };
    for (const NumberRow& row : numbers)
        EXPECT_EQ(freerdp_settings_get_uint32(st, row.id), row.value) << freerdp_settings_get_name_for_key(row.id);

    struct TextRow {
        size_t id;
        const char* value;
    };
    const TextRow texts[] = {
        {FreeRDP_ServerHostname, "srv.example"}, {FreeRDP_Username, "alice"}, {FreeRDP_Password, "pw"},
        {FreeRDP_Domain, "CORP"}, {FreeRDP_GatewayHostname, "gw.example"}, {FreeRDP_GatewayUsername, "gwuser"},
        {FreeRDP_GatewayDomain, "GWDOM"}, {FreeRDP_AlternateShell, "notepad.exe"},
        {FreeRDP_ShellWorkingDirectory, "C:\\"}, {FreeRDP_PreconnectionBlob, "vm-guid"},
    };
    for (const TextRow& row : texts)
        EXPECT_STREQ(freerdp_settings_get_string(st, row.id), row.value) << freerdp_settings_get_name_for_key(row.id);
    // This setting is a byte block with a separate length, so the string is built from both
    // instead of being read up to a null.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(st->LoadBalanceInfo), st->LoadBalanceInfoLength), "tsv://x");
    EXPECT_FALSE(freerdp_settings_get_bool(st, FreeRDP_UseMultimon));  // one monitor: the plain size
    EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_GatewayPort), 443u);
}

// An option that is empty, or that depends on another one left out, must not be written at all.
// The gateway user is dropped for want of a gateway host, and the working directory for want of a
// program.
TEST(RDPLayerSettings, ConditionalRowsStayAtFreeRDPsValues)
{
    KolvenmarkRDPConfig c = minimal();
    c.username = "";
    c.gateway_host = "";
    c.gateway_username = "ignored";
    c.working_directory = "C:\\";  // without a program to start
    c.scale_percent = 100;
    LayerSession s(c);
    ASSERT_NE(s.handle, nullptr);
    rdpSettings* st = s.settings();
    // minimal() leaves the port at 0, which yields the standard RDP port.
    EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_ServerPort), 3389u);
    // Null, not "": an empty user name counts as none given.
    EXPECT_EQ(freerdp_settings_get_string(st, FreeRDP_Username), nullptr);
    EXPECT_FALSE(freerdp_settings_get_bool(st, FreeRDP_GatewayEnabled));
    EXPECT_EQ(freerdp_settings_get_string(st, FreeRDP_GatewayUsername), nullptr);
    EXPECT_EQ(freerdp_settings_get_string(st, FreeRDP_ShellWorkingDirectory), nullptr);
    EXPECT_FALSE(freerdp_settings_get_bool(st, FreeRDP_RdpSecurity));
    EXPECT_FALSE(freerdp_settings_get_bool(st, FreeRDP_DeviceRedirection));
    EXPECT_FALSE(freerdp_settings_get_bool(st, FreeRDP_SupportGraphicsPipeline));
    // A scale of 100 is not passed on. The check only says that 100 was not written, without tying
    // itself to the value FreeRDP starts with.
    EXPECT_NE(freerdp_settings_get_uint32(st, FreeRDP_DesktopScaleFactor), 100u);
}

TEST(RDPLayerSettings, MonitorLayouts)
{
    // Side by side: the second monitor starts at x 1920, where the first one ends.
    const KolvenmarkRDPMonitor two[2] = {{0, 0, 1920, 1080, 1, 0, 0}, {1920, 0, 1280, 1024, 0, 0, 0}};
    KolvenmarkRDPConfig c = minimal();
    c.monitor_count = 2;
    c.monitors = two;
    LayerSession s(c);
    ASSERT_NE(s.handle, nullptr);
    rdpSettings* st = s.settings();
    // The desktop is the box around both monitors: 1920 + 1280 = 3200 wide, and as high as the
    // taller one, 1080.
    EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_DesktopWidth), 3200u);
    EXPECT_EQ(freerdp_settings_get_uint32(st, FreeRDP_DesktopHeight), 1080u);
    EXPECT_TRUE(freerdp_settings_get_bool(st, FreeRDP_UseMultimon));
    EXPECT_TRUE(freerdp_settings_get_bool(st, FreeRDP_ForceMultimon));
    // Resizing on the fly is switched off with several monitors, unlike the single-monitor case
    // above.
    EXPECT_FALSE(freerdp_settings_get_bool(st, FreeRDP_DynamicResolutionUpdate));
    ASSERT_EQ(freerdp_settings_get_uint32(st, FreeRDP_MonitorCount), 2u);
    // Physical sizes are millimetres at 96 dots per inch, fraction dropped: 1920 * 25.4 / 96 =
    // 508, and 1080 gives 285.75, so 285.
    EXPECT_EQ(st->MonitorDefArray[0].attributes.physicalWidth, 508u);
    EXPECT_EQ(st->MonitorDefArray[0].attributes.physicalHeight, 285u);
    EXPECT_EQ(st->MonitorDefArray[1].attributes.physicalWidth, 338u);
    EXPECT_EQ(st->MonitorDefArray[1].attributes.physicalHeight, 270u);
    EXPECT_EQ(st->MonitorDefArray[1].x, 1920);
    EXPECT_EQ(st->MonitorDefArray[0].is_primary, 1u);

    // One more than the 16 monitors RDP allows. The list is then ignored and the plain 1024 by 768
    // desktop used, while creation still succeeds.
    std::vector<KolvenmarkRDPMonitor> many(17, KolvenmarkRDPMonitor{0, 0, 800, 600, 0, 0, 0});
    c.monitor_count = 17;
    c.monitors = many.data();
    LayerSession t(c);
    ASSERT_NE(t.handle, nullptr);
    EXPECT_EQ(freerdp_settings_get_uint32(t.settings(), FreeRDP_DesktopWidth), 1024u);
    EXPECT_FALSE(freerdp_settings_get_bool(t.settings(), FreeRDP_UseMultimon));
}

TEST(RDPLayerSettings, CreationRefusals)
{
    // An empty table is acceptable, as the other tests show; only a null pointer to the table is
    // refused.
    KolvenmarkRDPCallbacks callbacks{};
    KolvenmarkRDPConfig c = minimal();
    EXPECT_EQ(kolvenmark_rdp_create(nullptr, &callbacks), nullptr);
    EXPECT_EQ(kolvenmark_rdp_create(&c, nullptr), nullptr);
    KolvenmarkRDPConfig noHost = minimal(nullptr);
    EXPECT_EQ(kolvenmark_rdp_create(&noHost, &callbacks), nullptr);
    // Entra ID needs FreeRDP 3: creation fails rather than sign in some other way.
    c.entra_id = 1;
    // NLA is on as well, so another way to sign in would be at hand and must still not be taken.
    c.nla = 1;
    EXPECT_EQ(kolvenmark_rdp_create(&c, &callbacks), nullptr);
}

TEST(RDPLayer, NullHandlesAndASessionNeverStarted)
{
    EXPECT_EQ(kolvenmark_rdp_start(nullptr), -1);
    EXPECT_EQ(kolvenmark_rdp_stop(nullptr), 0);
    // -7 is a marker no real size could have: finding it again shows that the outputs were left
    // alone.
    int32_t w = -7, h = -7;
    EXPECT_EQ(kolvenmark_rdp_copy_frame(nullptr, nullptr, 0, &w, &h), 0);
    kolvenmark_rdp_send_key(nullptr, 1, 0x1E);
    kolvenmark_rdp_destroy(nullptr);

    StateLog log;
    const KolvenmarkRDPCallbacks table = log.table();
    KolvenmarkRDPConfig c = minimal();
    KolvenmarkRDPSession* s = kolvenmark_rdp_create(&c, &table);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(kolvenmark_rdp_copy_frame(s, nullptr, 0, &w, &h), 0);  // no picture before a connection
    EXPECT_EQ(w, -7);
    // Calls made before the start have no connection to go to; they must neither crash nor cause a
    // report.
    kolvenmark_rdp_send_key(s, 1, 0x1E);
    kolvenmark_rdp_request_resize(s, 1001, 201);
    const uint32_t ids[65] = {};
    kolvenmark_rdp_clipboard_announce(s, 65, ids, nullptr);
    kolvenmark_rdp_destroy(s);  // frees the queue, calls nothing
    EXPECT_TRUE(log.copy().empty());
}

// FreeRDP 2 trusts what its own certificate store holds without asking, so each session gets a
// private, empty folder, gone with the session.
TEST(RDPLayer, FreeRDPsOwnFilesLiveInAPrivateFolder)
{
    KolvenmarkRDPConfig c = minimal();
    std::string path;
    {
        LayerSession s(c);
        ASSERT_NE(s.handle, nullptr);
        // Copied into a string declared outside the block, because the path is needed after the
        // session is gone.
        path = kolvenmark_rdp_config_path(s.handle);
        EXPECT_STREQ(freerdp_settings_get_string(s.settings(), FreeRDP_ConfigPath), path.c_str());
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // 0777 masks out the file-type bits; what remains must give access to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(QDir(QString::fromStdString(path)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
        // Leaves the folder non-empty, so the check after the block passes only if its contents
        // are removed as well.
        ASSERT_EQ(mkdir((path + "/certs").c_str(), 0700), 0);  // as FreeRDP makes them
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
}

// The file-creation mask is read, never set to 0 to read it: another thread creating a file at
// that moment would make it writable by everyone.
TEST(RDPLayer, TheCreationMaskIsNeverZeroedNorChanged)
{
    // umask() sets the new mask and returns the old one. 027 is not zero, so any zero the watcher
    // reads must have been set during the test.
    const mode_t before = umask(027);
    EXPECT_EQ(kolvenmark_rdp_read_umask(), 027u);
    std::atomic<bool> done{false};
    std::atomic<int> zeroSeen{0};
    // Samples the mask for as long as the sessions are being created. It can miss a very short
    // zero but cannot report one that never was, hence the 200 rounds.
    std::thread watcher([&] {
        while (!done) {
            if (kolvenmark_rdp_read_umask() == 0)
                ++zeroSeen;
        }
    });
    KolvenmarkRDPConfig c = minimal();
    for (int i = 0; i < 200; ++i) {
        LayerSession s(c);
        ASSERT_NE(s.handle, nullptr);
    }
    // Must come before join(), or the watcher would loop for ever.
    done = true;
    watcher.join();
    EXPECT_EQ(zeroSeen, 0);
    // One call does both jobs: it puts the earlier mask back and returns the one in force, which
    // must still be 027.
    EXPECT_EQ(umask(before), 027u);
}

TEST(RDPLayer, AClosedPortEndsWithFreeRDPsCodeAndItsNoAnswerText)
{
    const int port = test::freeLoopbackPort();
    StateLog log;
    const KolvenmarkRDPCallbacks table = log.table();
    KolvenmarkRDPConfig c = minimal("127.0.0.1");
    c.port = uint16_t(port);
    KolvenmarkRDPSession* s = kolvenmark_rdp_create(&c, &table);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kolvenmark_rdp_start(s), 0);
    // A session can be started only once; the second call is refused and adds no report to the
    // log.
    EXPECT_EQ(kolvenmark_rdp_start(s), -1);
    ASSERT_TRUE(test::waitUntil([&] { return log.copy().size() == 2; }, 30000));
    // Destroyed before the log is read for good, while the log its callbacks write to still
    // exists.
    kolvenmark_rdp_destroy(s);
    const auto reports = log.copy();
    EXPECT_EQ(reports[0].state, KOLVENMARK_RDP_CONNECTING);
    EXPECT_EQ(reports[1].state, KOLVENMARK_RDP_ENDED);
    // Only non-zero is required, so the test does not depend on which error FreeRDP picks for a
    // closed port.
    EXPECT_NE(reports[1].code, 0u);
    EXPECT_TRUE(reports[1].named);

    // The same through the controller: the text the tab shows.
    kol::Session session;
    session.type = SessionType::rdp;
    session.host = "127.0.0.1";
    session.port = port;
    RDPController::Environment env;
    // A fixed layout keeps the test independent of the keyboard settings of the machine it runs
    // on.
    env.keyboardLayout = [] { return quint32(1033); };
    // Declared before the controller, so the folder is removed only after the controller has been
    // destroyed.
    QTemporaryDir dir;
    env.trustFolder = dir.path();
    RDPController controller(session, env);
    controller.connect(QSizeF(800, 600));
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().kind == RDPController::State::Kind::disconnected; }, 30000));
    // %1 occurs twice in the text, and the one arg() call fills both places with the port.
    EXPECT_EQ(controller.state().text,
              QStringLiteral("127.0.0.1:%1 ne répond pas. Vérifiez que l'appareil est allumé, que le Bureau à distance "
                             "(RDP) y est activé et que le port %1 n'est pas filtré.")
                  .arg(port));
    // Sessions are torn down in the background; waiting here keeps that work from running on into
    // the next test.
    EXPECT_TRUE(RDPNative::waitForTeardowns(30000));
}

TEST(RDPLayer, StoppingAConnectionAttemptReportsTheEndWithoutTexts)
{
    // A server that accepts and never answers: the attempt waits for its first reply.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    // The socket was bound to port 0, so the kernel chose the port; reading the address back tells
    // which one to connect to.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    StateLog log;
    const KolvenmarkRDPCallbacks table = log.table();
    KolvenmarkRDPConfig c = minimal("127.0.0.1");
    c.port = ntohs(address.sin_port);
    KolvenmarkRDPSession* s = kolvenmark_rdp_create(&c, &table);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(kolvenmark_rdp_start(s), 0);
    // Blocks until the client's TCP connection is there, so the stop below meets an attempt
    // already past that step.
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(test::waitUntil([&] { return !log.copy().empty(); }, 30000));
    // kolvenmark_rdp_stop() can block, so it runs on a thread of its own and leaves this one free
    // to close the server side.
    auto stopped = std::async(std::launch::async, [s] { return kolvenmark_rdp_stop(s); });
    // FreeRDP 2 does not always notice the abort while it waits for the server's first reply;
    // the server closing the connection ends the wait in every case.
    bool closed = false;
    if (stopped.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        close(accepted);
        closed = true;
    }
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto reports = log.copy();
    // Read without waiting: the end has to be reported by the time the stop returns. Two entries
    // mean connecting and ended, with no second end.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].state, KOLVENMARK_RDP_ENDED);
    EXPECT_FALSE(reports[1].named) << "a stop asked for by the application has no texts";
    // Stopping ends the connection but does not free the session; that still takes a destroy.
    kolvenmark_rdp_destroy(s);
    // Closed only if the wait above has not done so: by now the same number could belong to
    // another open file.
    if (!closed)
        close(accepted);
    close(listener);
}

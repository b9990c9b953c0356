// The FreeRDP settings of a session, from its configuration record.

#include "rdp/layer/kolvenmark_rdp_session.h"

#include <freerdp/settings.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

namespace kolvenmark_rdp_detail {

// Writes a session's configuration into FreeRDP's settings and gathers every refusal into one
// result. A refusal does not stop the work: later settings are still tried, and the caller learns
// of it from the false at the end. The order matters, because some later steps overwrite earlier
// ones: legacy security turns RdpSecurity back on, and a monitor layout replaces the desktop size
// and turns dynamic resolution off. The session's configPath and monitors must be filled in before
// the call. Most optional values that are empty or zero leave FreeRDP's setting as it was.
bool applySettings(KolvenmarkRDPSession* s, rdpSettings* st)
{
    const KolvenmarkRDPConfig& c = s->config;
    bool ok = true;
    // The setter stands left of && so that it runs even when ok is already false; the other way
    // round, the first refusal would skip all later settings.
    auto setBool = [&](size_t id, bool value) { ok = freerdp_settings_set_bool(st, id, value ? TRUE : FALSE) && ok; };
    auto setU32 = [&](size_t id, uint32_t value) { ok = freerdp_settings_set_uint32(st, id, value) && ok; };
    auto setString = [&](size_t id, const char* value) { ok = freerdp_settings_set_string(st, id, value) && ok; };

    // A session without a folder for FreeRDP's own files is refused.
    ok = !s->configPath.empty() && ok;
    setString(FreeRDP_ConfigPath, s->configPath.c_str());
    setString(FreeRDP_ServerHostname, c.host);
    // Port 0 means the standard RDP port.
    setU32(FreeRDP_ServerPort, c.port ? c.port : 3389);
    setU32(FreeRDP_TcpConnectTimeout, 10000);
    if (nonEmpty(c.username))
        setString(FreeRDP_Username, c.username);
    if (nonEmpty(c.password))
        setString(FreeRDP_Password, c.password);
    if (nonEmpty(c.domain))
        setString(FreeRDP_Domain, c.domain);
    setU32(FreeRDP_DesktopWidth, c.width);
    setU32(FreeRDP_DesktopHeight, c.height);
    setU32(FreeRDP_ColorDepth, 32);
    // At 100 or below both factors keep FreeRDP's values; 150 gives a desktop factor of 150 with
    // the device factor at 100.
    if (c.scale_percent > 100) {
        setU32(FreeRDP_DesktopScaleFactor, uint32_t(c.scale_percent));
        setU32(FreeRDP_DeviceScaleFactor, 100);
    }
    setBool(FreeRDP_SoftwareGdi, true);
    setBool(FreeRDP_ConsoleSession, c.admin_console);
    setBool(FreeRDP_NlaSecurity, c.nla);
    setBool(FreeRDP_TlsSecurity, true);
    setBool(FreeRDP_RdpSecurity, false);
    setBool(FreeRDP_AutoReconnectionEnabled, c.auto_reconnect);
    if (c.auto_reconnect)
        setU32(FreeRDP_AutoReconnectMaxRetries, 10);
    // Overwrites the false written above. TLS stays enabled beside it.
    if (c.legacy_rdp_security)
        setBool(FreeRDP_RdpSecurity, true);
    if (c.restricted_admin)
        setBool(FreeRDP_RestrictedAdminModeRequired, true);
    setBool(FreeRDP_RedirectClipboard, c.clipboard);
    for (size_t id : {FreeRDP_SupportDisplayControl, FreeRDP_DynamicResolutionUpdate, FreeRDP_AllowFontSmoothing,
                      FreeRDP_FastPathOutput, FreeRDP_SurfaceCommandsEnabled, FreeRDP_FrameMarkerCommandEnabled,
                      FreeRDP_SurfaceFrameMarkerEnabled, FreeRDP_RemoteFxCodec, FreeRDP_NSCodec})
        setBool(id, true);
    // Any one of the four turns device redirection on. A drives entry counts here although the two
    // drive switches below stay off.
    setBool(FreeRDP_DeviceRedirection, nonEmpty(c.drives) || c.printers || c.smart_cards || c.audio_playback);
    setBool(FreeRDP_RedirectDrives, false);
    setBool(FreeRDP_RedirectHomeDrive, false);
    setBool(FreeRDP_RedirectPrinters, c.printers);
    setBool(FreeRDP_RedirectSmartCards, c.smart_cards);
    setBool(FreeRDP_RedirectSerialPorts, false);
    setBool(FreeRDP_RedirectParallelPorts, false);
    setBool(FreeRDP_AudioPlayback, c.audio_playback);
    setBool(FreeRDP_AudioCapture, false);
    setBool(FreeRDP_RemoteConsoleAudio, c.remote_console_audio);
    setBool(FreeRDP_SupportGraphicsPipeline, c.graphics_pipeline);
    // Without the pipeline these codec settings are left untouched. With it, progressive is
    // offered and the H.264 variants are not.
    if (c.graphics_pipeline) {
        setBool(FreeRDP_GfxThinClient, false);
        setBool(FreeRDP_GfxSmallCache, false);
        // FreeRDP 2 has no planar switch: planar is always offered with the pipeline.
        setBool(FreeRDP_GfxProgressive, true);
        setBool(FreeRDP_GfxProgressiveV2, true);
        setBool(FreeRDP_GfxH264, false);
        setBool(FreeRDP_GfxAVC444, false);
        setBool(FreeRDP_GfxAVC444v2, false);
    }
    for (size_t id : {FreeRDP_SupportEchoChannel, FreeRDP_SupportSSHAgentChannel, FreeRDP_SupportMultitransport,
                      FreeRDP_SupportVideoOptimized, FreeRDP_SupportGeometryTracking})
        setBool(id, false);
    if (nonEmpty(c.gateway_host)) {
        setBool(FreeRDP_GatewayEnabled, true);
        setString(FreeRDP_GatewayHostname, c.gateway_host);
        // Port 0 means the HTTPS port.
        setU32(FreeRDP_GatewayPort, c.gateway_port ? c.gateway_port : 443);
        setBool(FreeRDP_GatewayHttpTransport, true);
        setBool(FreeRDP_GatewayRpcTransport, true);
        setBool(FreeRDP_GatewayHttpUseWebsockets, true);
        setBool(FreeRDP_GatewayBypassLocal, c.gateway_bypass_local);
        setBool(FreeRDP_GatewayUseSameCredentials, c.gateway_same_credentials);
        // With shared credentials the gateway's own user name and domain are ignored, even when
        // filled in.
        if (!c.gateway_same_credentials && nonEmpty(c.gateway_username))
            setString(FreeRDP_GatewayUsername, c.gateway_username);
        if (!c.gateway_same_credentials && nonEmpty(c.gateway_domain))
            setString(FreeRDP_GatewayDomain, c.gateway_domain);
    }
    if (nonEmpty(c.alternate_shell)) {
        setString(FreeRDP_AlternateShell, c.alternate_shell);
        // The working directory counts only together with an alternate shell; alone it has no
        // effect.
        if (nonEmpty(c.working_directory))
            setString(FreeRDP_ShellWorkingDirectory, c.working_directory);
    }
    if (nonEmpty(c.load_balance_info)) {
        // Sent as its bytes, without terminator; FreeRDP frees the buffer with the settings.
        const size_t length = strlen(c.load_balance_info);
        // Comes from malloc because FreeRDP releases it with free. The length is at least 1 here,
        // so a null result means that memory ran out.
        auto* bytes = static_cast<BYTE*>(malloc(length));
        ok = bytes && ok;
        if (bytes) {
            memcpy(bytes, c.load_balance_info, length);
            // The earlier buffer is released before its pointer is overwritten, or it would leak.
            // After a failed allocation the old value and length stay together.
            free(st->LoadBalanceInfo);
            st->LoadBalanceInfo = bytes;
            st->LoadBalanceInfoLength = uint32_t(length);
        }
    }
    if (nonEmpty(c.hyperv_vm_id)) {
        setBool(FreeRDP_VmConnectMode, true);
        setBool(FreeRDP_SendPreconnectionPdu, true);
        // The machine's id travels in the preconnection message, which goes out ahead of the RDP
        // negotiation.
        setString(FreeRDP_PreconnectionBlob, c.hyperv_vm_id);
        setBool(FreeRDP_NegotiateSecurityLayer, false);
    }
    if (!s->monitors.empty()) {
        const size_t count = s->monitors.size();
        // Keeps the writes below inside FreeRDP's array. An earlier refusal also skips the layout,
        // which changes nothing for the caller, as the result is false already.
        ok = count <= st->MonitorDefArraySize && st->MonitorDefArray && ok;
        if (ok) {
            // FreeRDP 2 wants the primary monitor first.
            std::vector<KolvenmarkRDPMonitor> ordered;
            // Two passes put primary monitors first and keep the given order otherwise. Each
            // monitor passes exactly one of the two tests, so ordered ends up with count entries.
            for (const auto& m : s->monitors)
                if (m.primary)
                    ordered.push_back(m);
            for (const auto& m : s->monitors)
                if (!m.primary)
                    ordered.push_back(m);
            int32_t left = 0, top = 0, right = 0, bottom = 0;
            for (size_t i = 0; i < count; ++i) {
                const KolvenmarkRDPMonitor& m = ordered[i];
                rdpMonitor& out = st->MonitorDefArray[i];
                out = rdpMonitor{};
                out.x = m.x;
                out.y = m.y;
                out.width = m.width;
                out.height = m.height;
                out.is_primary = m.primary ? 1 : 0;
                out.orig_screen = uint32_t(i);
                // A missing physical size is worked out in millimetres at 96 dots per inch, 25.4 /
                // 96 in whole numbers: 1920 pixels give 508. Multiplying first keeps the
                // precision.
                out.attributes.physicalWidth = m.physical_width ? m.physical_width : uint32_t(m.width) * 254 / 960;
                out.attributes.physicalHeight = m.physical_height ? m.physical_height : uint32_t(m.height) * 254 / 960;
                out.attributes.orientation = 0;
                out.attributes.desktopScaleFactor = 100;
                out.attributes.deviceScaleFactor = 100;
                // The first monitor sets the bounds, since starting from 0 would stretch the box
                // to the origin. Monitors of 1920 x 1080 at 0,0 and 1280 x 1024 at -1280,0 give
                // left -1280 and right 1920, so a desktop of 3200 x 1080.
                left = i ? std::min(left, m.x) : m.x;
                top = i ? std::min(top, m.y) : m.y;
                right = i ? std::max(right, m.x + m.width) : m.x + m.width;
                bottom = i ? std::max(bottom, m.y + m.height) : m.y + m.height;
            }
            setU32(FreeRDP_MonitorCount, uint32_t(count));
            setBool(FreeRDP_UseMultimon, true);
            setBool(FreeRDP_ForceMultimon, true);
            // Replaces the configured size with the box around all monitors.
            setU32(FreeRDP_DesktopWidth, uint32_t(right - left));
            setU32(FreeRDP_DesktopHeight, uint32_t(bottom - top));
            setBool(FreeRDP_DynamicResolutionUpdate, false);
        }
    }
    // Entra ID sign-in needs FreeRDP 3; creation fails rather than connect some other way.
    if (c.entra_id)
        ok = false;
    // Layout 0 leaves the choice to FreeRDP.
    if (c.keyboard_layout)
        setU32(FreeRDP_KeyboardLayout, c.keyboard_layout);
    return ok;
}

} // namespace kolvenmark_rdp_detail

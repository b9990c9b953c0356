#ifndef KOLVENMARK_RDP_INTERNAL_H
#define KOLVENMARK_RDP_INTERNAL_H
/* What the layer's own tests look at: the FreeRDP settings a created session carries, and the
 * process file-creation mask as the layer reads it. Not for the rest of the application. */

#include "rdp/layer/kolvenmark_rdp.h"

#include <sys/types.h>

typedef struct rdp_settings rdpSettings;

#ifdef __cplusplus
extern "C" {
#endif

rdpSettings* kolvenmark_rdp_settings(KolvenmarkRDPSession* session);
/* The folder FreeRDP is given for its own files (its certificate store among them). */
const char* kolvenmark_rdp_config_path(KolvenmarkRDPSession* session);
/* How many rectangles FreeRDP holds in its list of areas invalidated since the current paint
 * began (-1 without a picture). */
int32_t kolvenmark_rdp_invalid_count(KolvenmarkRDPSession* session);
/* The mask from /proc/self/status; the mask is never changed to read it. */
mode_t kolvenmark_rdp_read_umask(void);

#ifdef __cplusplus
}
#endif

#endif

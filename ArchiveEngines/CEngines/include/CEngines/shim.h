#ifndef CENGINES_SHIM_H
#define CENGINES_SHIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* The engines library's small C target; nothing calls it at run time. */
int cengines_shim(void);

#ifdef __cplusplus
}
#endif

#endif

/* The pure pieces of the file manager menu: which names are archives, which
 * selected items count, the menu texts and the command URLs the application reads. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* TRUE when the last extension of NAME's last component is one the application
 * extracts, ignoring letter case. A leading dot starts a hidden name, not an extension. */
gboolean kavo_finder_is_archive_name (const char *name);

/* The local path of URI, or NULL when URI is not a local file or its path is not
 * valid UTF-8 (the application reads paths as UTF-8 text). Pure string work. */
char *kavo_finder_local_path (const char *uri);

/* "用 kavo 压缩…" for one item, "用 kavo 压缩这 N 项…" for N items. */
char *kavo_finder_compress_label (guint count);

/* kavo://HOST?path=P1&path=P2..., each path escaped as a query value (every
 * reserved character, '/' included, and every non-ASCII byte percent-encoded). */
char *kavo_finder_command_url (const char *host, const char *const *paths);

G_END_DECLS

/*
 * Turns names, URIs and counts into the answers and strings that the menu and the launcher work
 * with, without touching the file system or shared state. Returned strings are newly allocated and
 * the caller frees them with g_free.
 */
#include "FinderCommands.h"

#include <string.h>

static const char *const archive_extensions[] = {
  "zip", "rar", "7z", "tar", "tgz", "gz", "bz2", "xz", "txz",
  "tbz", "tbz2", "iso", "cab", "lzh", "lha", "zst", "zipx",
};

gboolean
kavo_finder_is_archive_name (const char *name)
{
  /* Cut to the last component first, so the dot in /a.zip/notes is not taken for an extension. */
  const char *base = strrchr (name, '/');
  base = base != NULL ? base + 1 : name;
  const char *dot = strrchr (base, '.');
  if (dot == NULL || dot == base || dot[1] == '\0')
    return FALSE;
  for (gsize i = 0; i < G_N_ELEMENTS (archive_extensions); i++)
    if (g_ascii_strcasecmp (dot + 1, archive_extensions[i]) == 0)
      return TRUE;
  return FALSE;
}

char *
kavo_finder_local_path (const char *uri)
{
  if (uri == NULL)
    return NULL;
  g_autofree char *host = NULL;
  g_autofree char *path = g_filename_from_uri (uri, &host, NULL);
  if (path == NULL)
    return NULL;
  if (host != NULL && g_ascii_strcasecmp (host, "localhost") != 0)
    return NULL;
  if (!g_utf8_validate (path, -1, NULL))
    return NULL;
  /* Without the steal, g_autofree would free the string on return. */
  return g_steal_pointer (&path);
}

char *
kavo_finder_compress_label (guint count)
{
  if (count == 1)
    return g_strdup ("用 kavo 压缩…");
  return g_strdup_printf ("用 kavo 压缩这 %u 项…", count);
}

char *
kavo_finder_command_url (const char *host, const char *const *paths)
{
  GString *url = g_string_new ("kavo://");
  g_string_append (url, host);
  for (gsize i = 0; paths[i] != NULL; i++)
    {
      g_string_append (url, i == 0 ? "?path=" : "&path=");
      g_string_append_uri_escaped (url, paths[i], NULL, FALSE);
    }
  return g_string_free (url, FALSE);
}

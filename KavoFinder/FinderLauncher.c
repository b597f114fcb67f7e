/*
 * Builds URIs from NULL-terminated path arrays and passes them to the application by two routes.
 * Extract and open launch its desktop file with a list of URIs; compress asks for the session bus,
 * calls Open from the first callback and checks the reply in a second. What the bus route needs
 * later travels as user data, so the caller's array need not outlive the call.
 */
#include "FinderLauncher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "FinderCommands.h"

/* These change together: the object path is the bus name with its dots turned into slashes, as
   D-Bus activation of desktop applications requires. */
#define KAVO_DESKTOP_ID "com.kavo.Kavo.desktop"
#define KAVO_BUS_NAME "com.kavo.Kavo"
#define KAVO_OBJECT_PATH "/com/kavo/Kavo"

static void
launch_with_uris (GList *uris)
{
  g_autoptr (GDesktopAppInfo) app = g_desktop_app_info_new (KAVO_DESKTOP_ID);
  if (app == NULL)
    {
      g_debug ("%s is not installed", KAVO_DESKTOP_ID);
      return;
    }
  g_autoptr (GError) error = NULL;
  if (!g_app_info_launch_uris (G_APP_INFO (app), uris, NULL, &error))
    g_debug ("cannot launch %s: %s", KAVO_DESKTOP_ID, error->message);
}

void
kavo_finder_extract (const char *const *archives)
{
  GList *urls = NULL;
  for (gsize i = 0; archives[i] != NULL; i++)
    {
      const char *one[] = { archives[i], NULL };
      urls = g_list_prepend (urls, kavo_finder_command_url ("extract", one));
    }
  /* Prepending and reversing once keeps the caller's order without walking the list for each
     archive. */
  urls = g_list_reverse (urls);
  if (urls != NULL)
    launch_with_uris (urls);
  g_list_free_full (urls, g_free);
}

void
kavo_finder_open (const char *const *archives)
{
  GList *uris = NULL;
  for (gsize i = 0; archives[i] != NULL; i++)
    {
      char *uri = g_filename_to_uri (archives[i], NULL, NULL);
      /* g_filename_to_uri gives NULL for a path that is not absolute; that entry is dropped and
         the others still open. */
      if (uri != NULL)
        uris = g_list_prepend (uris, uri);
    }
  uris = g_list_reverse (uris);
  if (uris != NULL)
    launch_with_uris (uris);
  g_list_free_full (uris, g_free);
}

static void
open_sent (GObject *source, GAsyncResult *result, gpointer user_data)
{
  (void) user_data;
  g_autoptr (GError) error = NULL;
  g_autoptr (GVariant) reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  if (reply == NULL)
    g_debug ("%s did not take the compress command: %s", KAVO_BUS_NAME, error->message);
}

static void
bus_ready (GObject *source, GAsyncResult *result, gpointer user_data)
{
  (void) source;
  /* Takes over the reference kavo_finder_compress made, so the early return releases it too; the
     D-Bus call holds its own. */
  g_autoptr (GVariant) parameters = user_data;
  g_autoptr (GError) error = NULL;
  g_autoptr (GDBusConnection) bus = g_bus_get_finish (result, &error);
  if (bus == NULL)
    {
      g_debug ("no session bus: %s", error->message);
      return;
    }
  /* Without NO_AUTO_START the bus starts the application when nobody owns
   * its name yet, from the service file that comes with it. */
  g_dbus_connection_call (bus, KAVO_BUS_NAME, KAVO_OBJECT_PATH, "org.freedesktop.Application", "Open",
                          parameters, G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, -1, NULL, open_sent,
                          NULL);
}

void
kavo_finder_compress (const char *const *items)
{
  /* An empty array would otherwise send a compress URL with no path in it. */
  if (items[0] == NULL)
    return;
  g_autofree char *url = kavo_finder_command_url ("compress", items);
  const char *uris[] = { url, NULL };
  GVariantBuilder platform_data;
  g_variant_builder_init (&platform_data, G_VARIANT_TYPE_VARDICT);
  /* Open takes the URI array and a dictionary of platform data, empty here. ^as copies the
     strings, so url can be freed on return. */
  GVariant *parameters = g_variant_new ("(^as@a{sv})", uris, g_variant_builder_end (&platform_data));
  g_bus_get (G_BUS_TYPE_SESSION, NULL, bus_ready, g_variant_ref_sink (parameters));
}

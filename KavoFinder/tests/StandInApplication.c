/* Stands in for the application on the session bus: owns com.kavo.Kavo, serves
 * org.freedesktop.Application at /com/kavo/Kavo, and writes the name of the first
 * method called and its URIs, one a line, to a new file in $KAVO_TEST_LOG_DIR
 * (written aside, then renamed). Then it ends. */
#include <gio/gio.h>
#include <stdio.h>
#include <unistd.h>

/* GDBus checks a call's argument types against this XML before method_called runs, so write_log
   can unpack Open with a fixed format. */
static const char introspection[] =
  "<node><interface name='org.freedesktop.Application'>"
  "<method name='Activate'><arg type='a{sv}' direction='in'/></method>"
  "<method name='Open'><arg type='as' direction='in'/><arg type='a{sv}' direction='in'/></method>"
  "<method name='ActivateAction'><arg type='s' direction='in'/><arg type='av' direction='in'/>"
  "<arg type='a{sv}' direction='in'/></method>"
  "</interface></node>";

static gboolean
write_log (const char *method, GVariant *parameters)
{
  const char *dir = g_getenv ("KAVO_TEST_LOG_DIR");
  if (dir == NULL)
    return FALSE;
  g_autoptr (GString) text = g_string_new (method);
  g_string_append_c (text, '\n');
  if (g_str_equal (method, "Open"))
    {
      g_autofree const char **uris = NULL;
      /* "^a&s" allocates only the array and borrows the strings from parameters, so g_autofree on
         the array is enough; the NULL skips the platform data. */
      g_variant_get (parameters, "(^a&s@a{sv})", &uris, NULL);
      for (gsize i = 0; uris[i] != NULL; i++)
        g_string_append_printf (text, "%s\n", uris[i]);
    }
  g_autofree char *aside = g_strdup_printf ("%s/.open-%ld", dir, (long) getpid ());
  /* The process id keeps logs of separate runs apart. Both names are in one folder, so the rename
     swaps in the finished file in one step and a reader never sees half of it. */
  g_autofree char *final = g_strdup_printf ("%s/open-%ld", dir, (long) getpid ());
  return g_file_set_contents (aside, text->str, (gssize) text->len, NULL) && rename (aside, final) == 0;
}

static void
method_called (GDBusConnection *bus, const char *sender, const char *path, const char *interface,
               const char *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer loop)
{
  (void) sender, (void) path, (void) interface;
  write_log (method, parameters);
  g_dbus_method_invocation_return_value (invocation, NULL);
  /* The reply is only queued at this point; without the flush the process could end before the
     caller gets it. The log is already in place by then. */
  g_dbus_connection_flush_sync (bus, NULL, NULL);
  g_main_loop_quit (loop);
}

int
main (void)
{
  g_autoptr (GError) error = NULL;
  g_autoptr (GDBusConnection) bus = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, &error);
  if (bus == NULL)
    {
      fprintf (stderr, "stand-in: %s\n", error->message);
      return 1;
    }
  g_autoptr (GDBusNodeInfo) node = g_dbus_node_info_new_for_xml (introspection, NULL);
  g_autoptr (GMainLoop) loop = g_main_loop_new (NULL, FALSE);
  static const GDBusInterfaceVTable vtable = { method_called, NULL, NULL, { 0 } };
  /* Comes before owning the name, so a caller that waits for the name finds the object already
     there. The loop travels as user data for method_called to quit. */
  if (g_dbus_connection_register_object (bus, "/com/kavo/Kavo", node->interfaces[0], &vtable, loop, NULL, &error) == 0)
    {
      fprintf (stderr, "stand-in: %s\n", error->message);
      return 1;
    }
  g_bus_own_name_on_connection (bus, "com.kavo.Kavo", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, NULL, NULL, NULL, NULL);
  g_main_loop_run (loop);
  return 0;
}

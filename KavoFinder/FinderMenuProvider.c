/*
 * Supplies Nautilus with menu items for a selection and for a folder's background. Paths go from
 * the file infos through local_path_of into a string array that new_item ties to the menu item;
 * the activate handlers read it back and pass it to the launcher. The GObject type is dynamic, so
 * kavo_finder_menu_provider_register has to run before the type is used.
 */
#include "FinderMenuProvider.h"

#include <nautilus-extension.h>

#include "FinderCommands.h"
#include "FinderLauncher.h"

/* Nautilus builds these menus on every change of the selection, so building
 * them reads only what the file objects already hold: no file I/O, no D-Bus.
 * Each item keeps the paths it was built for and hands them over when chosen. */

struct _KavoFinderMenuProvider
{
  GObject parent_instance;
};

static void kavo_finder_menu_provider_menu_init (NautilusMenuProviderInterface *iface);

/* The dynamic variant ties the type to a GTypeModule and expects a class_finalize function, even
   an empty one. */
G_DEFINE_DYNAMIC_TYPE_EXTENDED (KavoFinderMenuProvider, kavo_finder_menu_provider, G_TYPE_OBJECT, G_TYPE_FLAG_FINAL,
                                G_IMPLEMENT_INTERFACE_DYNAMIC (NAUTILUS_TYPE_MENU_PROVIDER,
                                                               kavo_finder_menu_provider_menu_init))

#define PATHS_KEY "kavo-paths"

static const char *const *
item_paths (NautilusMenuItem *item)
{
  /* The array still belongs to the item; handlers borrow it for the length of the launcher call
     and must not free it. */
  return g_object_get_data (G_OBJECT (item), PATHS_KEY);
}

static void
extract_chosen (NautilusMenuItem *item, gpointer user_data)
{
  (void) user_data;
  kavo_finder_extract (item_paths (item));
}

static void
open_chosen (NautilusMenuItem *item, gpointer user_data)
{
  (void) user_data;
  kavo_finder_open (item_paths (item));
}

/* Serves both the selection's compress item and the folder background's, whose array holds a
   single path. */
static void
compress_chosen (NautilusMenuItem *item, gpointer user_data)
{
  (void) user_data;
  kavo_finder_compress (item_paths (item));
}

/* Takes PATHS (a NULL-terminated array). */
static NautilusMenuItem *
new_item (const char *name, const char *label, GCallback chosen, char **paths)
{
  NautilusMenuItem *item = nautilus_menu_item_new (name, label, NULL, NULL);
  /* The item frees the array with g_strfreev when it goes away, so two items must never share one. */
  g_object_set_data_full (G_OBJECT (item), PATHS_KEY, paths, (GDestroyNotify) g_strfreev);
  g_signal_connect (item, "activate", chosen, NULL);
  return item;
}

static char *
local_path_of (NautilusFileInfo *file)
{
  g_autofree char *uri = nautilus_file_info_get_uri (file);
  return kavo_finder_local_path (uri);
}

/* Files without a usable local path are skipped and not counted, so the number in the label
   matches the paths that are sent. For a.zip and b.txt the result is three items: extract and open
   carry a.zip alone, compress carries both and says 2. With nothing local selected the result is
   NULL, an empty list. */
static GList *
kavo_finder_menu_provider_get_file_items (NautilusMenuProvider *provider, GList *files)
{
  (void) provider;
  g_autoptr (GStrvBuilder) all = g_strv_builder_new ();
  g_autoptr (GStrvBuilder) archives = g_strv_builder_new ();
  guint count = 0, archive_count = 0;
  for (GList *l = files; l != NULL; l = l->next)
    {
      g_autofree char *path = local_path_of (NAUTILUS_FILE_INFO (l->data));
      if (path == NULL)
        continue;
      count++;
      if (kavo_finder_is_archive_name (path))
        {
          archive_count++;
          /* The builder copies the string, so path can be freed at the end of each round. */
          g_strv_builder_add (archives, path);
        }
      g_strv_builder_add (all, path);
    }
  if (count == 0)
    return NULL;

  GList *items = NULL;
  if (archive_count > 0)
    {
      char **extract = g_strv_builder_end (archives);
      /* A second copy, because the extract and open items each free their own array. */
      char **open = g_strdupv (extract);
      items = g_list_append (items,
                             new_item ("KavoFinder::Extract", "用 kavo 解压", G_CALLBACK (extract_chosen), extract));
      items = g_list_append (items, new_item ("KavoFinder::Open", "用 kavo 打开", G_CALLBACK (open_chosen), open));
    }
  g_autofree char *label = kavo_finder_compress_label (count);
  items = g_list_append (items,
                         new_item ("KavoFinder::Compress", label, G_CALLBACK (compress_chosen), g_strv_builder_end (all)));
  return items;
}

static GList *
kavo_finder_menu_provider_get_background_items (NautilusMenuProvider *provider, NautilusFileInfo *current_folder)
{
  (void) provider;
  /* Not g_autofree: on success the string moves into the folder array, which the menu item then
     frees. */
  char *path = local_path_of (current_folder);
  if (path == NULL)
    return NULL;
  /* Two zeroed slots: the path and the terminating NULL that the launcher's loops stop at. */
  char **folder = g_new0 (char *, 2);
  folder[0] = path;
  return g_list_append (NULL,
                        new_item ("KavoFinder::CompressFolder", "用 kavo 压缩…", G_CALLBACK (compress_chosen), folder));
}

static void
kavo_finder_menu_provider_menu_init (NautilusMenuProviderInterface *iface)
{
  iface->get_file_items = kavo_finder_menu_provider_get_file_items;
  iface->get_background_items = kavo_finder_menu_provider_get_background_items;
}

static void
kavo_finder_menu_provider_init (KavoFinderMenuProvider *self)
{
  (void) self;
}

static void
kavo_finder_menu_provider_class_init (KavoFinderMenuProviderClass *klass)
{
  (void) klass;
}

static void
kavo_finder_menu_provider_class_finalize (KavoFinderMenuProviderClass *klass)
{
  (void) klass;
}

/* Gives the module entry point access to kavo_finder_menu_provider_register_type, which the type
   macro defines as static. */
void
kavo_finder_menu_provider_register (GTypeModule *module)
{
  kavo_finder_menu_provider_register_type (module);
}

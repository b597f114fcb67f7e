#include "FakeFileInfo.h"

#include <string.h>

struct _KavoFakeFileInfo
{
  GObject parent_instance;
  char *uri;
};

static void kavo_fake_file_info_iface_init (NautilusFileInfoInterface *iface);

G_DEFINE_TYPE_WITH_CODE (KavoFakeFileInfo, kavo_fake_file_info, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (NAUTILUS_TYPE_FILE_INFO, kavo_fake_file_info_iface_init))

static gboolean
fake_is_gone (NautilusFileInfo *file)
{
  (void) file;
  return FALSE;
}

static char *
fake_get_uri (NautilusFileInfo *file)
{
  /* The caller frees the result, as local_path_of does, so it must be a copy and not the stored
     string. */
  return g_strdup (KAVO_FAKE_FILE_INFO (file)->uri);
}

static char *
fake_get_name (NautilusFileInfo *file)
{
  const char *uri = KAVO_FAKE_FILE_INFO (file)->uri;
  const char *slash = strrchr (uri, '/');
  return g_uri_unescape_string (slash != NULL ? slash + 1 : uri, NULL);
}

static char *
fake_get_uri_scheme (NautilusFileInfo *file)
{
  return g_uri_parse_scheme (KAVO_FAKE_FILE_INFO (file)->uri);
}

static gboolean
fake_is_directory (NautilusFileInfo *file)
{
  (void) file;
  /* Holds even for a URI that names a folder. */
  return FALSE;
}

static void
kavo_fake_file_info_iface_init (NautilusFileInfoInterface *iface)
{
  iface->is_gone = fake_is_gone;
  iface->get_uri = fake_get_uri;
  /* Shares the getter above, so the activation URI always equals the URI. */
  iface->get_activation_uri = fake_get_uri;
  iface->get_name = fake_get_name;
  iface->get_uri_scheme = fake_get_uri_scheme;
  iface->is_directory = fake_is_directory;
}

static void
kavo_fake_file_info_finalize (GObject *object)
{
  g_free (KAVO_FAKE_FILE_INFO (object)->uri);
  /* Chaining up comes last, since the parent's finalize ends the object's life as a GObject. */
  G_OBJECT_CLASS (kavo_fake_file_info_parent_class)->finalize (object);
}

static void
kavo_fake_file_info_init (KavoFakeFileInfo *self)
{
  (void) self;
}

static void
kavo_fake_file_info_class_init (KavoFakeFileInfoClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = kavo_fake_file_info_finalize;
}

NautilusFileInfo *
kavo_fake_file_info_new (const char *uri)
{
  KavoFakeFileInfo *file = g_object_new (KAVO_TYPE_FAKE_FILE_INFO, NULL);
  file->uri = g_strdup (uri);
  return NAUTILUS_FILE_INFO (file);
}

#define KAVO_TYPE_FAKE_TYPE_MODULE (kavo_fake_type_module_get_type ())
G_DECLARE_FINAL_TYPE (KavoFakeTypeModule, kavo_fake_type_module, KAVO, FAKE_TYPE_MODULE, GTypeModule)

struct _KavoFakeTypeModule
{
  GTypeModule parent_instance;
  KavoModuleInitialize initialize;
};

G_DEFINE_TYPE (KavoFakeTypeModule, kavo_fake_type_module, G_TYPE_TYPE_MODULE)

static gboolean
fake_module_load (GTypeModule *module)
{
  /* Passes on the module itself, which is what dynamic types such as the menu provider register
     with. Returning TRUE reports the load as successful. */
  KAVO_FAKE_TYPE_MODULE (module)->initialize (module);
  return TRUE;
}

static void
fake_module_unload (GTypeModule *module)
{
  (void) module;
}

static void
kavo_fake_type_module_init (KavoFakeTypeModule *self)
{
  (void) self;
}

static void
kavo_fake_type_module_class_init (KavoFakeTypeModuleClass *klass)
{
  /* GTypeModule leaves load and unload to its subclasses, so both slots are filled although
     unloading has nothing to do. */
  G_TYPE_MODULE_CLASS (klass)->load = fake_module_load;
  G_TYPE_MODULE_CLASS (klass)->unload = fake_module_unload;
}

GTypeModule *
kavo_fake_type_module_new (KavoModuleInitialize initialize)
{
  KavoFakeTypeModule *module = g_object_new (KAVO_TYPE_FAKE_TYPE_MODULE, NULL);
  /* Stored after construction, which is early enough because constructing the module does not load
     it. */
  module->initialize = initialize;
  return G_TYPE_MODULE (module);
}

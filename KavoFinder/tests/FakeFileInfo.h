/* Test doubles for the parts of Nautilus a module meets: a file object that answers
 * from what it was given, and a type module like the one Nautilus loads modules with. */
#pragma once

#include <nautilus-extension.h>

G_BEGIN_DECLS

#define KAVO_TYPE_FAKE_FILE_INFO (kavo_fake_file_info_get_type ())
G_DECLARE_FINAL_TYPE (KavoFakeFileInfo, kavo_fake_file_info, KAVO, FAKE_FILE_INFO, GObject)

NautilusFileInfo *kavo_fake_file_info_new (const char *uri);

typedef void (*KavoModuleInitialize) (GTypeModule *module);

/* A type module whose loading calls INITIALIZE, as Nautilus' own does. */
GTypeModule *kavo_fake_type_module_new (KavoModuleInitialize initialize);

G_END_DECLS

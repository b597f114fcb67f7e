/* The entry points Nautilus looks up in every module of its extension folder. */
#include <nautilus-extension.h>

#include "FinderMenuProvider.h"

static GType provider_types[1];

G_MODULE_EXPORT void
nautilus_module_initialize (GTypeModule *module)
{
  kavo_finder_menu_provider_register (module);
  provider_types[0] = KAVO_TYPE_FINDER_MENU_PROVIDER;
}

G_MODULE_EXPORT void
nautilus_module_shutdown (void)
{
}

G_MODULE_EXPORT void
nautilus_module_list_types (const GType **types, int *num_types)
{
  *types = provider_types;
  *num_types = G_N_ELEMENTS (provider_types);
}

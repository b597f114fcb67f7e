/* The items the file manager shows in its context menus. */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

#define KAVO_TYPE_FINDER_MENU_PROVIDER (kavo_finder_menu_provider_get_type ())
G_DECLARE_FINAL_TYPE (KavoFinderMenuProvider, kavo_finder_menu_provider, KAVO, FINDER_MENU_PROVIDER, GObject)

void kavo_finder_menu_provider_register (GTypeModule *module);

G_END_DECLS

/* Hands the menu's commands to the application. Nothing here waits: a launch
 * spawns or sends a D-Bus message and returns, and failures are only logged at
 * debug level, since a menu action has nobody to report to. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* One kavo://extract URL per archive, all in one launch of the application. */
void kavo_finder_extract (const char *const *archives);

/* The archives as file:// URIs, in one launch of the application. */
void kavo_finder_open (const char *const *archives);

/* One kavo://compress URL naming every item, sent to the application's
 * org.freedesktop.Application.Open on the session bus, never on a command line:
 * one argument longer than 128 KiB cannot be passed to a program. */
void kavo_finder_compress (const char *const *items);

G_END_DECLS

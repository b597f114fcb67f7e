/* Stands in for the application's program: writes "exec" and then its arguments, one
 * a line, to a new file in $KAVO_TEST_LOG_DIR. The file appears whole (written aside,
 * then renamed), so a test that polls for it never reads half of it. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int
main (int argc, char **argv)
{
  const char *dir = getenv ("KAVO_TEST_LOG_DIR");
  if (dir == NULL)
    return 2;
  char aside[4096], final[4096];
  snprintf (aside, sizeof aside, "%s/.exec-%ld", dir, (long) getpid ());
  snprintf (final, sizeof final, "%s/exec-%ld", dir, (long) getpid ());
  FILE *log = fopen (aside, "w");
  if (log == NULL)
    return 1;
  fputs ("exec\n", log);
  for (int i = 1; i < argc; i++)
    fprintf (log, "%s\n", argv[i]);
  if (fclose (log) != 0 || rename (aside, final) != 0)
    return 1;
  return 0;
}

/* A client of the installed library: it compiles against the installed header, links the
 * installed shared object and calls it. */
#include <stdio.h>

#include <pelmordrv.h>

int main(void) {
  const double period = PELMOR_IntClk(100000);
  const int notLoaded = PELMOR_Chk(0);
  printf("IntClk(100000) = %.1f, Chk(0) before Load = %d\n", period, notLoaded);
  return period == 100000.0 && notLoaded == PELMOR_RESULT_NOT_LOADED ? 0 : 1;
}

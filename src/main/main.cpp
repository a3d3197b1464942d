/*
 * Runs the service; Run returns only after every port fails.
 */
#include "main/service.h"

int main() {
  tavro::service::Run();
  return 0;
}

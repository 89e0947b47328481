/*
 * Passes the process arguments to runApplication and returns its result.
 */
#include "app/shell/VelmApplication.h"

int main(int argc, char** argv) {
    return velm::runApplication(argc, argv);
}

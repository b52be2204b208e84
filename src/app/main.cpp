#include "app/app.h"

int main(int argc, char** argv) {
    return kelu::app::run(argc, argv);
}

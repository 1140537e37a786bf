// Vaultora: the password tool of the Belkara portable SSDs. It takes no arguments.
#include "app/main_thread.h"

int main(int argc, char** argv) {
    return vaultora::RunTool(argc, argv);
}

#include "app/server.hpp"

int main(int argc, char** argv) { return movantra::app::Main(argc, argv); }

// The library's one export. The device object behind it (the older
// 13-operation interface) is not part of the library yet: until it is, the
// export hands out no object, which callers take as the library's failure.
namespace glimora {
class InterfaceClass;
}

extern "C" __attribute__((visibility("default"))) glimora::InterfaceClass* getInstance() {
    return nullptr;
}

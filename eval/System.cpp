#include <eval/System.h>

namespace System {

Object::~Object() = default;

String::String(const char16_t* text) : mNull(text == nullptr) {
    if (text)
        mUnits = text;
}

String String::FromBytes(std::string_view bytes) {
    std::u16string units(bytes.size(), u'\0');
    // Going through unsigned char keeps byte 0xE9 at 233; a signed char would widen to 0xFFE9.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        units[i] = static_cast<unsigned char>(bytes[i]);
    return String(std::move(units));
}

std::size_t String::Length() const {
    if (mNull)
        throw Exception("Object reference not set to an instance of an object.");
    return mUnits.size();
}

char16_t String::operator[](std::size_t index) const {
    // Length() raises first on a null string, whatever the index.
    if (index >= Length())
        throw Exception("Index was outside the bounds of the array.");
    return mUnits[index];
}

void GC::SuppressFinalize(Object*) noexcept {}

} // namespace System

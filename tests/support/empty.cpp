// Keeps the test support library non-empty before any fake or helper exists.
namespace irvo::test {
void support_library_anchor() {}
}  // namespace irvo::test

// The test programs' precompiled headers are made with this file's target
// (tests/CMakeLists.txt); it holds no code of its own.

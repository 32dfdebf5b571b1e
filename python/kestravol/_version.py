"""The package's version: the library's (project(kestravol VERSION ...) in
CMakeLists.txt), which a test keeps in step."""
__version__ = "1.0.0"

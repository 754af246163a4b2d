// Links the decoder that CMake built (decoder.cpp with the plug-in, the
// host library and the stand-in, one static archive) and the system
// libraries those need, both named by CMake in the environment.
use std::env;
use std::path::Path;

fn main() {
    println!("cargo:rerun-if-env-changed=TARGA_GLYCIN_DECODER");
    println!("cargo:rerun-if-env-changed=TARGA_GLYCIN_SYSTEM_LIBS");
    let decoder = env::var("TARGA_GLYCIN_DECODER")
        .expect("TARGA_GLYCIN_DECODER: the decoder's static archive (the build runs from CMake)");
    let decoder = Path::new(&decoder);
    println!("cargo:rerun-if-changed={}", decoder.display());
    println!("cargo:rustc-link-search=native={}", decoder.parent().unwrap().display());
    let name = decoder.file_stem().unwrap().to_str().unwrap();
    println!("cargo:rustc-link-lib=static={}", name.strip_prefix("lib").unwrap_or(name));
    // Full paths of shared libraries, separated by ':'; then the C++ runtime.
    let system = env::var("TARGA_GLYCIN_SYSTEM_LIBS").unwrap_or_default();
    for library in system.split(':').filter(|l| !l.is_empty()) {
        let path = Path::new(library);
        if let Some(folder) = path.parent() {
            println!("cargo:rustc-link-search=native={}", folder.display());
        }
        let file = path.file_name().unwrap().to_str().unwrap();
        let stem = file.split(".so").next().unwrap();
        println!("cargo:rustc-link-lib=dylib={}", stem.strip_prefix("lib").unwrap_or(stem));
    }
    println!("cargo:rustc-link-lib=dylib=stdc++");
}

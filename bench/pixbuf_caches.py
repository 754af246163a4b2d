"""The two loaders caches the pixbuf scripts compare: this build's (the
pixbuf tests' loaders.cache, this build's module beside gdk-pixbuf's own)
and one of gdk-pixbuf's own TGA module alone, whatever is installed."""

import os
import subprocess
import sys


def pkg_config(variable):
    return subprocess.run(["pkg-config", "--variable=" + variable, "gdk-pixbuf-2.0"], check=True,
                          capture_output=True, text=True).stdout.strip()


def this_builds(build):
    cache = os.path.join(build, "pixbuf-loaders.cache")
    if not os.path.exists(cache):
        sys.exit("%s is missing: build %s first (make)" % (cache, build))
    return cache


def gdk_pixbufs_own(folder):
    """Makes the cache in folder (a temporary one) and returns its path."""
    os.symlink(os.path.join(pkg_config("gdk_pixbuf_moduledir"), "libpixbufloader-tga.so"),
               os.path.join(folder, "libpixbufloader-tga.so"))
    cache = os.path.join(folder, "loaders.cache")
    with open(cache, "w") as out:
        subprocess.run([pkg_config("gdk_pixbuf_query_loaders")], check=True, stdout=out,
                       env=dict(os.environ, GDK_PIXBUF_MODULEDIR=folder))
    return cache


def environment(build, cache):
    """The environment of a process that loads through cache."""
    return dict(os.environ, GDK_PIXBUF_MODULE_FILE=cache, TARGA_PIXBUF_HOST=os.path.join(build, "targa-host"))

//! The glycin loader for TGA files: Loupe (and anything else on glycin)
//! reads them through the Targa plug-in, decoded in this process by the
//! host library, in the sandbox glycin starts its loaders in. A file the
//! plug-in refuses is read with the image crate, as glycin-image-rs reads
//! it, so that installing this loader never takes a file away.
//!
//! The sandbox's seccomp allow-list leaves out lseek among others, so the
//! file's bytes go from glycin's socket into a memory file that the File
//! Manager reads at offsets (pread), and the loader never ends by itself
//! (exit_group is not allowed either): glycin ends it.

use std::ffi::{c_char, c_int, c_void, CStr};
use std::io::{Cursor, Read};
use std::os::fd::{AsRawFd, FromRawFd, OwnedFd};
use std::sync::Mutex;

use glycin_utils::image_rs::Handler;
use glycin_utils::*;
use image::codecs::tga::TgaDecoder;

init_main_loader!(TgaLoader::default());

/// The shape the decoder reports, as decoder.h declares it.
#[repr(C)]
struct Shape {
    width: u32,
    height: u32,
    channels: u32,
}

type PixelsFn = extern "C" fn(context: *mut c_void, shape: *const Shape) -> *mut u8;

extern "C" {
    fn targa_glycin_decode(
        fd: c_int,
        pixels: PixelsFn,
        context: *mut c_void,
        message: *mut c_char,
        size: usize,
    ) -> i32;
}

/// What init found: the plug-in's image, ready to be handed over, or the
/// bytes of a file it refused, for the image crate.
enum Decoded {
    Ours {
        width: u32,
        height: u32,
        format: MemoryFormat,
        texture: BinaryData,
    },
    Refused(Vec<u8>),
}

#[derive(Default)]
struct TgaLoader {
    decoded: Mutex<Option<Decoded>>,
}

/// The memory the decoder asked for: a frame's memory file, mapped.
struct Lent {
    memory: Option<SharedMemory>,
    shape: Option<(u32, u32, u32)>,
}

extern "C" fn lend_pixels(context: *mut c_void, shape: *const Shape) -> *mut u8 {
    // SAFETY: context is the Lent that decode passed, alive for the call;
    // shape points at the decoder's shape for the length of this call.
    let (lent, shape) = unsafe { (&mut *(context as *mut Lent), &*shape) };
    let bytes = u64::from(shape.width)
        .checked_mul(u64::from(shape.height))
        .and_then(|n| n.checked_mul(u64::from(shape.channels)));
    // No panic may cross into the decoder; one is a memory the decoder
    // could not have.
    let memory = std::panic::catch_unwind(|| bytes.map(SharedMemory::new));
    match memory {
        Ok(Some(Ok(mut memory))) => {
            let pointer = memory.as_mut_ptr();
            lent.memory = Some(memory);
            lent.shape = Some((shape.width, shape.height, shape.channels));
            pointer
        }
        _ => std::ptr::null_mut(),
    }
}

/// The file's bytes in a memory file, for the File Manager.
fn memory_file(bytes: &[u8]) -> std::io::Result<OwnedFd> {
    // SAFETY: a plain system call on a constant name.
    let fd = unsafe { libc::memfd_create(c"targa-input".as_ptr(), libc::MFD_CLOEXEC) };
    if fd < 0 {
        return Err(std::io::Error::last_os_error());
    }
    // SAFETY: fd was just made and is owned by nothing else.
    let file = unsafe { OwnedFd::from_raw_fd(fd) };
    let mut rest = bytes;
    while !rest.is_empty() {
        // SAFETY: rest is a live slice; write reads at most its length.
        let n = unsafe { libc::write(file.as_raw_fd(), rest.as_ptr().cast(), rest.len()) };
        if n < 0 {
            let error = std::io::Error::last_os_error();
            if error.kind() == std::io::ErrorKind::Interrupted {
                continue;
            }
            return Err(error);
        }
        rest = &rest[n as usize..];
    }
    Ok(file)
}

/// The plug-in's decode of the bytes: the image, or its words for why not.
fn decode(bytes: &[u8]) -> Result<Decoded, String> {
    let file = memory_file(bytes).map_err(|e| format!("cannot hold the file in memory: {e}"))?;
    let mut lent = Lent {
        memory: None,
        shape: None,
    };
    let mut message = [0 as c_char; 512];
    // SAFETY: the descriptor, the callback and its context and the message
    // buffer all outlive the call, which keeps no pointer to any of them.
    let code = unsafe {
        targa_glycin_decode(
            file.as_raw_fd(),
            lend_pixels,
            (&mut lent as *mut Lent).cast(),
            message.as_mut_ptr(),
            message.len(),
        )
    };
    if code != 0 {
        // SAFETY: the decoder always leaves the message terminated.
        let words = unsafe { CStr::from_ptr(message.as_ptr()) };
        return Err(words.to_string_lossy().into_owned());
    }
    match (lent.memory, lent.shape) {
        (Some(memory), Some((width, height, channels))) => {
            let format = match channels {
                1 => MemoryFormat::G8,
                3 => MemoryFormat::R8g8b8,
                _ => MemoryFormat::R8g8b8a8,
            };
            // The mapping goes here: glycin seals the memory file, which
            // no writable mapping may outlive.
            Ok(Decoded::Ours {
                width,
                height,
                format,
                texture: memory.into_binary_data(),
            })
        }
        _ => Err(String::from("the decoder gave no image")),
    }
}

/// How glycin-image-rs describes a TGA file.
fn handler() -> Handler {
    Handler::default().format_name("TGA")
}

impl TgaLoader {
    fn state(&self) -> Result<std::sync::MutexGuard<'_, Option<Decoded>>, ProcessError> {
        self.decoded.lock().map_err(|e| ProcessError::InternalError {
            err: e.to_string(),
            location: *std::panic::Location::caller(),
        })
    }
}

impl LoaderImplementation for TgaLoader {
    fn init(
        &self,
        mut stream: UnixStream,
        _mime_type: String,
        _details: InitializationDetails,
    ) -> Result<ImageInfo, ProcessError> {
        let mut bytes = Vec::new();
        stream.read_to_end(&mut bytes).internal_error()?;
        let (info, decoded) = match decode(&bytes) {
            Ok(ours) => {
                let Decoded::Ours { width, height, .. } = &ours else {
                    unreachable!()
                };
                let mut info = ImageInfo::new(*width, *height);
                info.details.format_name = Some(String::from("TGA"));
                // The plug-in delivers the rows as they are shown: nothing
                // is left for glycin to turn or mirror.
                info.details.transformations_applied = true;
                (info, ours)
            }
            Err(why) => {
                eprintln!("targa-glycin-loader: the Targa plug-in refused the file ({why}); reading it as glycin-image-rs does");
                let mut decoder = TgaDecoder::new(Cursor::new(&bytes[..])).expected_error()?;
                (handler().info(&mut decoder), Decoded::Refused(bytes))
            }
        };
        *self.state()? = Some(decoded);
        Ok(info)
    }

    fn frame(&self, _frame_request: FrameRequest) -> Result<Frame, ProcessError> {
        match &*self.state()? {
            Some(Decoded::Ours {
                width,
                height,
                format,
                texture,
            }) => Ok(Frame::new(*width, *height, *format, texture.clone())?),
            Some(Decoded::Refused(bytes)) => {
                let decoder = TgaDecoder::new(Cursor::new(&bytes[..])).expected_error()?;
                handler().frame(decoder)
            }
            None => Err(ProcessError::expected(&"a frame asked for before the image was read")),
        }
    }
}

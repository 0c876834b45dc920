// Offers a body as a file download drawn by the page (the browser saves it where the user says).
import { toast } from "sonner";
import { bodyDataToBytes, type BodyData } from "./bodyData";

export const EXPORT_FAILED_MESSAGE = "导出 body 文件失败";

export function bodyFileName(direction: string, id: string): string {
  return `${direction}-body-${id}.bin`;
}

export function downloadBody(data: BodyData | undefined, fileName: string, mediaType: string | undefined): void {
  try {
    const url = URL.createObjectURL(new Blob([bodyDataToBytes(data) as BlobPart], { type: mediaType || "application/octet-stream" }));
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    link.style.display = "none";
    document.body.append(link);
    link.click();
    link.remove();
    // The download has taken its copy once the click is handled.
    setTimeout(() => URL.revokeObjectURL(url), 0);
  } catch (error) {
    console.error("导出 body 文件失败:", error);
    toast.error(EXPORT_FAILED_MESSAGE);
  }
}

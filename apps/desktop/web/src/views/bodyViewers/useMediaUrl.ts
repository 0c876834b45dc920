// A temporary object address of a body for the image, video and audio elements.
import { useEffect, useState } from "react";
import { bodyDataToBytes, hasBodyData, type BodyData } from "./bodyData";
import type { ViewType } from "./viewTypes";

const MEDIA_TYPES: ReadonlySet<ViewType> = new Set(["image", "video", "audio"]);

export function useMediaUrl(data: BodyData | undefined, mediaType: string | undefined, viewType: ViewType): string | undefined {
  const [url, setUrl] = useState<string>();
  useEffect(() => {
    if (!MEDIA_TYPES.has(viewType) || !hasBodyData(data) || !mediaType) {
      setUrl(undefined);
      return;
    }
    let created: string | undefined;
    try {
      created = URL.createObjectURL(new Blob([bodyDataToBytes(data) as BlobPart], { type: mediaType }));
      setUrl(created);
    } catch (error) {
      console.error("创建媒体 URL 失败:", error);
      setUrl(undefined);
    }
    return () => {
      if (created) URL.revokeObjectURL(created);
    };
  }, [data, mediaType, viewType]);
  return url;
}

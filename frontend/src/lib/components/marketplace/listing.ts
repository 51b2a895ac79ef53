// Small shared rules of the marketplace views: the letter avatar's colour, the star rating and the
// listing status badge.

export const AVATAR_COLORS = [
  'bg-red-500',
  'bg-orange-500',
  'bg-amber-500',
  'bg-yellow-500',
  'bg-lime-500',
  'bg-green-500',
  'bg-emerald-500',
  'bg-teal-500',
  'bg-cyan-500',
  'bg-sky-500',
  'bg-blue-500',
  'bg-indigo-500',
  'bg-violet-500',
  'bg-purple-500',
  'bg-fuchsia-500',
  'bg-pink-500'
] as const;

/** hash = hash * 31 + code unit, kept to a signed 32-bit integer; the index is |hash| mod 16. */
export function avatarColorIndex(name: string): number {
  let hash = 0;
  for (let i = 0; i < name.length; i++) hash = (Math.imul(hash, 31) + name.charCodeAt(i)) | 0;
  return Math.abs(hash) % AVATAR_COLORS.length;
}

export type StarKind = 'full' | 'half' | 'empty';

export function stars(rating: number): StarKind[] {
  return [0, 1, 2, 3, 4].map((i) => (rating - i >= 0.75 ? 'full' : rating - i >= 0.25 ? 'half' : 'empty'));
}

export const LISTING_STATUSES = ['PENDING_REVIEW', 'PUBLISHED', 'REJECTED', 'UNPUBLISHED', 'SUSPENDED'] as const;
export type ListingStatus = (typeof LISTING_STATUSES)[number];

/** Any other or missing status counts as waiting for review. */
export function listingStatus(status: string | null | undefined): ListingStatus {
  return (LISTING_STATUSES as readonly string[]).includes(status ?? '') ? (status as ListingStatus) : 'PENDING_REVIEW';
}

export const STATUS_LOOK = {
  PENDING_REVIEW: { key: 'publish.status.pendingReview', color: 'border-yellow-500/60 text-yellow-700 dark:text-yellow-400' },
  PUBLISHED: { key: 'publish.status.published', color: 'border-green-500/60 text-green-700 dark:text-green-400' },
  REJECTED: { key: 'publish.status.rejected', color: 'border-red-500/60 text-red-700 dark:text-red-400' },
  UNPUBLISHED: { key: 'publish.status.unpublished', color: 'border-gray-400/60 text-gray-600 dark:text-gray-400' },
  SUSPENDED: { key: 'publish.status.suspended', color: 'border-red-500/60 text-red-700 dark:text-red-400' }
} as const;

/** The verdict of a review, compared upper-cased; no review, or another verdict, is pending. */
export function verdictOf(review: { verdict: string } | null | undefined): 'APPROVED' | 'REJECTED' | 'PENDING' {
  const verdict = review?.verdict?.toUpperCase();
  return verdict === 'APPROVED' || verdict === 'REJECTED' ? verdict : 'PENDING';
}
